/*
 * Checks a byte string for strict UTF-8 by decoding each sequence to its code point and testing
 * the value. The first bad sequence ends the check; empty input is valid.
 */
#include "shared/data/Utf8.h"

#include <cstdint>

namespace tessiva {

bool isValidUtf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        size_t extra = 0;
        uint32_t point = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            point = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            point = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            point = c & 0x07;
        } else {
            // Reached by a continuation byte with no lead before it, and by F8 to FF.
            return false;
        }
        if (i + extra >= bytes.size()) return false;
        for (size_t j = 1; j <= extra; ++j) {
            const auto next = static_cast<unsigned char>(bytes[i + j]);
            if ((next & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // The minimum for each length rejects overlong forms: C0 80 decodes to 0, below 0x80. ED
        // A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000, past the limit.
        if (point < minimum[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace tessiva
