#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/strings/Utf8.h"

namespace re2 {
class RE2;
}

// Byte-level text operations shared by the converter's parsers and writers. Every
// offset counts bytes of the UTF-8 form.
namespace tessiva::converter {

// JSON string escaping of control bytes, the double quote and the backslash, and of
// every non-ASCII code point as \uXXXX (a surrogate pair above U+FFFF): the output is
// ASCII. WebKit reads a rule list holding any non-ASCII byte into 16-bit strings, and
// one such character in a selector made EasyList's compiled store a quarter larger.
// A byte that starts no valid UTF-8 sequence is copied unchanged, so the output stays
// as invalid as the input was and the caller's UTF-8 check still refuses it.
std::string escapeForJSON(std::string_view text);
void appendEscapedForJSON(std::string& out, std::string_view text);

// ["a","b"] without spaces; values escaped when `escape` is true.
std::string encodeToJSON(const std::vector<std::string>& values, bool escape);

// Splits at `delimiter`, where `escapeChar` protects the next byte and is dropped.
// Empty parts are dropped; a text without the delimiter comes back whole, untouched.
std::vector<std::string> split(std::string_view text, char delimiter, char escapeChar);

// Plain split at a byte or a text; empty parts are kept.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char delimiter);
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, std::string_view delimiter);

bool includes(std::string_view haystack, std::string_view needle);
bool isASCII(std::string_view text);
inline bool isValidUTF8(std::string_view text) { return tessiva::isValidUtf8(text); }

// Range (offset, length) of the first match of `regex` anywhere in the text.
std::optional<std::pair<std::size_t, std::size_t>> firstMatch(std::string_view text, const re2::RE2& regex);

std::string replace(std::string_view text, std::string_view target, std::string_view replacement);

template <class T>
std::vector<std::vector<T>> chunked(const std::vector<T>& list, long size) {
    std::vector<std::vector<T>> out;
    if (size <= 0) return out;
    for (std::size_t i = 0; i < list.size(); i += static_cast<std::size_t>(size)) {
        std::size_t end = std::min(list.size(), i + static_cast<std::size_t>(size));
        out.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

// The byte at `offset`, or nothing outside the text.
inline std::optional<unsigned char> safeIndex(std::string_view text, std::ptrdiff_t offset) {
    if (offset < 0 || static_cast<std::size_t>(offset) >= text.size()) return std::nullopt;
    return static_cast<unsigned char>(text[static_cast<std::size_t>(offset)]);
}

// Trims Unicode white space (and, when asked, line breaks) at both ends.
std::string_view trimWhitespace(std::string_view text, bool andNewlines = true);
// Trims Unicode white space and line breaks plus one extra ASCII byte (a quote).
std::string_view trimWhitespaceAnd(std::string_view text, char extra);

// Lower-cases ASCII letters only.
std::string asciiLowercase(std::string_view text);

}  // namespace tessiva::converter
