// Stripping header secrets must give what one replacing pass over the whole text gives,
// for any bytes, and never crash.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "shared/strings/SensitiveData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const RE2* const reference = [] {
        RE2::Options options;
        options.set_case_sensitive(false);
        return new RE2("((set-)?cookie|authorization): ([^\n]+)", options);
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string expected = text;
    RE2::GlobalReplace(&expected, *reference, "\\1: stripped");
    if (tessiva::strippingSensitiveData(text) != expected) std::abort();
    return 0;
}
