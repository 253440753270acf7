// A preferences file may have been damaged or written by anyone who can reach the
// folder: parsing must accept it or refuse it cleanly.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/preferences/PreferenceValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tessiva::platform;
    try {
        auto values = decodePreferences(std::string_view(reinterpret_cast<const char*>(data), size));
        if (!(decodePreferences(encodePreferences(values)) == values)) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
