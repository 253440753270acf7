/*
 * Names single ASCII characters as compile-time constants, so code that scans text can compare
 * bytes by name; being inline, each has one definition however many sources include it.
 */
#pragma once

#include <string_view>

namespace tessiva::converter::Chars {

// Each constant is a char, not a string: CARET + DOLLAR adds 94 and 36 to give the int 130, not
// "^$".
inline constexpr char CARET = '^';
inline constexpr char DOLLAR = '$';
inline constexpr char WILDCARD = '*';
inline constexpr char EXCLAMATION = '!';
inline constexpr char HASH = '#';
inline constexpr char AT_CHAR = '@';
inline constexpr char PERCENT = '%';
inline constexpr char QUESTION = '?';
inline constexpr char PIPE = '|';
inline constexpr char BACKSLASH = '\\';
inline constexpr char SLASH = '/';
inline constexpr char COMMA = ',';
inline constexpr char TILDE = '~';
inline constexpr char UNDERSCORE = '_';
inline constexpr char QUOTE_DOUBLE = '"';
inline constexpr char QUOTE_SINGLE = '\'';
// Equals the space byte 0x20 only; a tab or line break does not match it.
inline constexpr char WHITESPACE = ' ';
inline constexpr char SQUARE_BRACKET_OPEN = '[';
inline constexpr char SQUARE_BRACKET_CLOSE = ']';
inline constexpr char CURLY_BRACKET_OPEN = '{';
inline constexpr char CURLY_BRACKET_CLOSE = '}';
inline constexpr char BRACKET_OPEN = '(';
inline constexpr char BRACKET_CLOSE = ')';
inline constexpr char COLON = ':';
inline constexpr char EQUALS_SIGN = '=';
inline constexpr char PLUS = '+';

// The two trimming sets (white space plus one quote) are the extra byte handed to
// trimWhitespaceAnd() in StringUtils.h.
inline constexpr char TRIM_SINGLE_QUOTE = QUOTE_SINGLE;
// Same value as QUOTE_DOUBLE, so one switch cannot have both as case labels.
inline constexpr char TRIM_DOUBLE_QUOTE = QUOTE_DOUBLE;

}  // namespace tessiva::converter::Chars
