// Signature files sit beside programs anyone may have written: any bytes parse or fail.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/codesign/CodeSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (const auto signature = tessiva::CodeSignature::parse(text)) {
        // What parses must serialise back to the same text.
        if (signature->serialize() != text) __builtin_trap();
    }
    return 0;
}
