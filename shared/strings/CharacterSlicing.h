#pragma once

#include <optional>
#include <string>
#include <string_view>

// Slicing by characters (extended grapheme clusters), not bytes.
namespace tessiva {

size_t characterCount(std::string_view text);
// The characters from index max(n, 0) to the end.
std::string sliceFrom(std::string_view text, long n);
// The characters from a up to min(b, count), for 0 <= a <= b. Other bounds are clamped.
std::string slice(std::string_view text, long a, long b);
// The character at i when 0 <= i < count.
std::optional<std::string> characterAt(std::string_view text, long i);

}  // namespace tessiva
