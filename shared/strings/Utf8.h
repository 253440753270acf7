#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessiva {

// The code point whose UTF-8 sequence starts at byte `i`, and the sequence's length in
// bytes; length 0 when no valid sequence starts there (a stray continuation byte, a
// truncated, overlong or surrogate sequence).
struct Utf8CodePoint {
    char32_t value = 0;
    size_t length = 0;
};
Utf8CodePoint utf8CodePointAt(std::string_view text, size_t i);

bool isValidUtf8(std::string_view text);
// The text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string repairingUtf8(std::string_view text);

}  // namespace tessiva
