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

// The pattern with each escape that names one character by its code («\x41»,
// «\u0041») or is a control character («\t», «\n», «\r», «\f», «\v») written as that
// character (escaped when it means something in a pattern), which WebKit reads as it;
// or why not: a code outside ASCII.
struct ResolvedEscapes {
    std::string pattern;
    std::optional<SafariRegexError> error;
};
ResolvedEscapes resolveEscapes(std::string_view pattern);

}  // namespace SafariRegex
}  // namespace tessiva::converter
