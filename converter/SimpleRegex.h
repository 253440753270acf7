#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tessiva::converter::SimpleRegex {

// Filter pattern ("||", "|", "^", "*" marks) to regular-expression text; throws
// SyntaxError::invalidPattern for non-ASCII input.
std::string createRegexText(std::string_view pattern);

// «/…/» longer than two bytes.
bool isRegexPattern(std::string_view text);
// The text between the slashes of a regular-expression pattern.
std::optional<std::string_view> extractRegex(std::string_view text);

// Drops the backslashes that protect "$", ",", "/" and "|" inside a domain option.
std::string unescapeDomainRegex(std::string_view text);

// A regex ending with the optional separator becomes two: separator, or end of address.
std::optional<std::array<std::string, 2>> splitAlternateRegexEndSeparator(std::string_view text);

inline constexpr std::string_view kAnyText = ".*";
inline constexpr std::string_view kDomainStart = "^[^:]+://+([^:/]+\\.)?";
inline constexpr std::string_view kSeparator = "[/:&?]";
inline constexpr std::string_view kOptionalEndSeparator = "[/:&?]?";
inline constexpr std::string_view kDomainSeparator = "[/:]";

}  // namespace tessiva::converter::SimpleRegex
