#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter {

// Why a regular expression is outside the subset Safari's content blockers accept.
struct SafariRegexError {
    enum class Kind {
        invalidRegex,
        unquantifiableCharacter,
        digitRange,
        pipeCondition,
        nonASCII,
        unbalancedParentheses,
        unsupportedMetaCharacter,
    };
    Kind kind;
    std::string message;
    bool operator==(const SafariRegexError&) const = default;
};

namespace SafariRegex {

// One scan over the bytes with a stack of open brackets; nothing is compiled. Returns
// the first fault, or nothing when the pattern is supported.
std::optional<SafariRegexError> isSupported(std::string_view pattern);

// The repeated pieces of a pattern: each "*", "+" or "?" outside a character class.
// WebKit's compile time and memory grow faster than their number, so that one pattern
// with thousands of them keeps a compile going for minutes and gigabytes.
std::size_t repetitionCount(std::string_view pattern);
// The most a pattern may hold; real lists stay far below (about 50 at most).
inline constexpr std::size_t kMostRepetitions = 100;

}  // namespace SafariRegex
}  // namespace tessiva::converter
