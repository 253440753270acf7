#include "converter/SafariRegex.h"

#include <vector>

namespace tessiva::converter::SafariRegex {

namespace {

using Kind = SafariRegexError::Kind;

// A backslash before any ASCII punctuation or a blank stands for that character, as in
// the pages' regular expressions the lists are written for («\-», «\:», «\=», «\_»),
// and WebKit reads it so. Before a letter or digit it is a class («\d», «\w»), an
// assertion («\b»), a back reference or a control character, which it has not.
bool isLiteralEscape(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

// Members of the class being read, so that a range whose start lies above its end is
// caught: WebKit refuses the whole blocker file for one such pattern.
struct ClassState {
    int previous = -1;        // the last single member, when it can start a range
    bool rangePending = false;  // a "-" followed that member
    bool justOpened = false;    // right after "[" (a "^" there negates)

    void reset() { *this = ClassState{}; }

    // Returns false for a range out of order.
    bool member(unsigned char b, bool plainDash) {
        justOpened = false;
        if (plainDash && previous >= 0 && !rangePending) {
            rangePending = true;
            return true;
        }
        if (rangePending) {
            const bool ordered = previous <= b;
            previous = -1;
            rangePending = false;
            return ordered;
        }
        previous = b;
        return true;
    }
};

}  // namespace

std::optional<SafariRegexError> isSupported(std::string_view pattern) {
    std::vector<char> stack;
    bool quantifiable = false;
    ClassState cls;
    const std::size_t n = pattern.size();
    auto inClass = [&] { return !stack.empty() && stack.back() == '['; };
    auto fail = [](Kind kind, const char* message) { return SafariRegexError{kind, message}; };
    auto member = [&](unsigned char b, bool plainDash = false) -> bool { return !inClass() || cls.member(b, plainDash); };
    static constexpr const char* kRangeOrder = "Invalid regex: range out of order in character class";

    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        if (c >= 0x80) return fail(Kind::nonASCII, "Found non-ASCII character");
        switch (c) {
            case '\\': {
                if (i + 1 >= n) return fail(Kind::invalidRegex, "Unsupporteed escape sequence");
                const char next = pattern[i + 1];
                if (!isLiteralEscape(next)) return fail(Kind::unsupportedMetaCharacter, "Unsupported escape sequence");
                if (!member(static_cast<unsigned char>(next))) return fail(Kind::invalidRegex, kRangeOrder);
                ++i;
                quantifiable = true;
                break;
            }
            case '$':
                if (i != n - 1 && !inClass())
                    return fail(Kind::invalidRegex, "Invalid regex: unescaped $ in the middle");
                if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                quantifiable = false;
                break;
            case '^':
                if (i != 0 && !inClass()) return fail(Kind::invalidRegex, "Invalid regex: unescaped ^ in the middle");
                if (inClass()) {
                    if (cls.justOpened)
                        cls.justOpened = false;  // negation, not a member
                    else if (!member(c))
                        return fail(Kind::invalidRegex, kRangeOrder);
                }
                quantifiable = false;
                break;
            case '(':
                if (inClass()) {
                    if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                    break;
                }
                stack.push_back('(');
                quantifiable = false;
                break;
            case ')':
                if (stack.empty()) return fail(Kind::unbalancedParentheses, "Unbalanced brackets");
                if (inClass()) {
                    if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                } else {
                    stack.pop_back();
                }
                quantifiable = true;
                break;
            case '[':
                if (inClass()) {
                    if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                    break;
                }
                stack.push_back('[');
                cls.reset();
                cls.justOpened = true;
                quantifiable = false;
                break;
            case ']': {
                if (stack.empty()) return fail(Kind::unbalancedParentheses, "Unbalanced square brackets");
                const char popped = stack.back();
                stack.pop_back();
                if (popped != '[') return fail(Kind::unbalancedParentheses, "Unbalanced square brackets");
                cls.reset();
                quantifiable = true;
                break;
            }
            case '*':
            case '+':
            case '?':
                if (!quantifiable && !inClass()) return fail(Kind::unquantifiableCharacter, "Unquantifiable character");
                if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                quantifiable = false;
                break;
            case '{':
            case '}':
                if (!inClass()) return fail(Kind::digitRange, "Digit ranges not supported");
                if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                break;
            case '|':
                if (!inClass()) return fail(Kind::pipeCondition, "Pipe conditions not supported");
                if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                break;
            default:
                if (!member(c, c == '-')) return fail(Kind::invalidRegex, kRangeOrder);
                quantifiable = true;
                break;
        }
    }
    if (!stack.empty()) return fail(Kind::unbalancedParentheses, "Unbalanced parentheses");
    return std::nullopt;
}

}  // namespace tessiva::converter::SafariRegex
