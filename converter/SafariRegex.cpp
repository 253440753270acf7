/*
 * Tests a regular expression byte by byte against a small accepted subset, and can first turn
 * character-code escapes into the characters themselves. Where both steps are wanted,
 * resolveEscapes has to come first: isSupported refuses a backslash before a letter, so «\x41»
 * passes only once it has become «A». The scan in isSupported keeps a stack of open brackets, a
 * flag telling whether a quantifier may come next, and a ClassState for the character class being
 * read. The two functions share helpers but no state between calls.
 */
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
    // Where char is signed, a byte such as 0xC3 would be negative; as unsigned it lies above 0x7F
    // and is refused like the control characters.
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
        // A dash makes a range only after a single member. In «a-z» the "a" sets previous to 97,
        // the dash sets rangePending, and "z" (122) closes the range in order; «z-a» compares 122
        // with 97 and fails. A leading dash, or one right after a finished range, is a member
        // itself.
        if (plainDash && previous >= 0 && !rangePending) {
            rangePending = true;
            return true;
        }
        if (rangePending) {
            const bool ordered = previous <= b;
            // The end of a range cannot start another one, so in «a-z-9» the second dash is
            // literal.
            previous = -1;
            rangePending = false;
            return ordered;
        }
        previous = b;
        return true;
    }
};

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code of `digits` hexadecimal digits at `at`, or -1.
long hexCode(std::string_view pattern, std::size_t at, std::size_t digits) {
    // Too few digits left, as in «\x4» at the end of the pattern, gives -1 instead of a read past
    // the end.
    if (at + digits > pattern.size()) return -1;
    long code = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
        const int v = hexValue(pattern[i]);
        if (v < 0) return -1;
        // For «41» this goes 0, 4, then 4 * 16 + 1 = 65, the code of "A".
        code = code * 16 + v;
    }
    return code;
}

// Zero means that the letter names no control character; the caller tests the result as a
// condition, which works because none of the returned characters is zero itself.
char controlEscape(char c) {
    switch (c) {
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        case 'f': return '\f';
        case 'v': return '\v';
        default: return 0;
    }
}

}  // namespace

ResolvedEscapes resolveEscapes(std::string_view pattern) {
    ResolvedEscapes out;
    out.pattern.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone backslash at the end is copied too; isSupported then refuses it.
        if (pattern[i] != '\\' || i + 1 >= pattern.size()) {
            out.pattern += pattern[i];
            continue;
        }
        const char next = pattern[i + 1];
        long code = -1;
        std::size_t length = 0;  // of the escape's digits
        if (const char control = controlEscape(next)) {
            code = static_cast<unsigned char>(control);
        } else if (next == 'x') {
            // The assignment inside the call keeps the digit count for the error text and for the
            // final step over the escape.
            code = hexCode(pattern, i + 2, length = 2);
        } else if (next == 'u') {
            code = hexCode(pattern, i + 2, length = 4);
        }
        if (code < 0) {
            // Any other escape stays as written, for isSupported to judge.
            out.pattern.append(pattern.substr(i, 2));
            // Both characters are passed over together, so the second backslash of «\\x41» does
            // not begin an escape of its own: the text stays a literal backslash followed by
            // "x41".
            ++i;
            continue;
        }
        // On this return out.pattern holds only the part before the escape, so callers must look
        // at the error first.
        if (code >= 0x80) {
            out.error = SafariRegexError{Kind::nonASCII, "Found non-ASCII character: " + std::string(pattern.substr(i, 2 + length))};
            return out;
        }
        const char c = static_cast<char>(code);
        // The backslash keeps punctuation literal: «\x2E» becomes «\.» and not the wildcard, and
        // «[a\x2Dz]» becomes «[a\-z]», three members and no range. Letters, digits, control
        // characters and the blank go in bare.
        if (isLiteralEscape(c) && c != ' ') out.pattern += '\\';
        out.pattern += c;
        // The loop adds one more: «\x41» moves on by 1 + 2 + 1 = 4 bytes, «\t» by 1 + 0 + 1 = 2.
        i += 1 + length;
    }
    return out;
}

std::optional<SafariRegexError> isSupported(std::string_view pattern) {
    std::vector<char> stack;
    // True while the item just read can be repeated; each quantifier outside a class needs it and
    // then clears it.
    bool quantifiable = false;
    ClassState cls;
    const std::size_t n = pattern.size();
    // Brackets inside a class are pushed nowhere, so an open class is the top of the stack.
    auto inClass = [&] { return !stack.empty() && stack.back() == '['; };
    auto fail = [](Kind kind, const char* message) { return SafariRegexError{kind, message}; };
    // True outside a class, so the cases below can call it without asking where they are. Only an
    // unescaped dash passes plainDash.
    auto member = [&](unsigned char b, bool plainDash = false) -> bool { return !inClass() || cls.member(b, plainDash); };
    static constexpr const char* kRangeOrder = "Invalid regex: range out of order in character class";

    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(pattern[i]);
        if (c >= 0x80) return fail(Kind::nonASCII, "Found non-ASCII character");
        switch (c) {
            case '\\': {
                if (i + 1 >= n) return fail(Kind::invalidRegex, "Unsupporteed escape sequence");
                const char next = pattern[i + 1];
                // The escaped byte is skipped below and never meets the ASCII test above; a byte
                // outside ASCII is refused here instead.
                if (!isLiteralEscape(next)) return fail(Kind::unsupportedMetaCharacter, "Unsupported escape sequence");
                if (!member(static_cast<unsigned char>(next))) return fail(Kind::invalidRegex, kRangeOrder);
                ++i;
                quantifiable = true;
                break;
            }
            case '$':
                // As an anchor "$" may only be the last byte; inside a class it is an ordinary
                // member.
                if (i != n - 1 && !inClass())
                    return fail(Kind::invalidRegex, "Invalid regex: unescaped $ in the middle");
                if (!member(c)) return fail(Kind::invalidRegex, kRangeOrder);
                quantifiable = false;
                break;
            case '^':
                if (i != 0 && !inClass()) return fail(Kind::invalidRegex, "Invalid regex: unescaped ^ in the middle");
                if (inClass()) {
                    // In «[^a]» the "^" negates, while in «[a^]» it comes after a member and is
                    // one itself.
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
                // Nothing stands before a quantifier here, so «(*a)» is refused, and so are groups
                // that open with «(?».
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
                // Has to follow the reset, which clears this flag.
                cls.justOpened = true;
                quantifiable = false;
                break;
            case ']': {
                if (stack.empty()) return fail(Kind::unbalancedParentheses, "Unbalanced square brackets");
                const char popped = stack.back();
                // A "]" closes the class even right after "[". With "(" on top, as in «(a]», the
                // brackets cross and the pattern is refused.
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
                // A second quantifier has nothing to repeat: «a**» and the lazy «a*?» are both
                // refused at their last byte.
                quantifiable = false;
                break;
            case '{':
            case '}':
                // Escaped braces are taken by the backslash case and do not come here.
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
    // An unclosed "[" ends here as well, under the same kind as an unclosed "(".
    if (!stack.empty()) return fail(Kind::unbalancedParentheses, "Unbalanced parentheses");
    return std::nullopt;
}

}  // namespace tessiva::converter::SafariRegex
