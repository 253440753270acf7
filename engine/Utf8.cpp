/*
 * Checks UTF-8 strictly and trims text by whole code points; both functions rely on continuation
 * bytes having 10 as their top two bits.
 */
#include "engine/Utf8.h"

#include <cstdint>

namespace tessiva::engine::utf8 {

bool isValid(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        // Lead bytes C0 and C1 could only start overlong forms, so the range begins at C2.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Lead bytes alone do not rule out every bad form: E0 80 80 decodes to 0, below the 0x800
        // that needs three bytes.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Pops continuation bytes up to and including the lead byte, so a three-byte character goes as
// one; an empty string stays as it is.
void dropLastCodePoint(std::string& s) {
    while (!s.empty()) {
        auto c = static_cast<std::uint8_t>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) break;
    }
}

}  // namespace tessiva::engine::utf8
