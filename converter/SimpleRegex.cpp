/*
 * Turns filter patterns into regular-expression text in one left-to-right pass, with helpers for
 * patterns and domain options that hold regular expressions already. createRegexText writes the
 * optional separator for a final "^", and splitAlternateRegexEndSeparator looks for exactly that
 * text, so both must keep using the same constant. The functions share no state.
 */
#include "converter/SimpleRegex.h"

#include "converter/StringUtils.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter::SimpleRegex {

namespace {
inline bool isEscapedSpecial(char c) {
    switch (c) {
        case '$': case '(': case ')': case '+': case '.': case '/': case '?':
        case '[': case '\\': case ']': case '{': case '}':
            return true;
        default:
            return false;
    }
}
}  // namespace

std::string createRegexText(std::string_view pattern) {
    if (pattern.empty() || pattern == "||" || pattern == "|" || pattern == "*") return std::string(kAnyText);
    std::string out;
    out.reserve(pattern.size() * 2 + 24);
    // Cleared by the first ":", "*", "^" or escaped byte other than ".". So "||example.org^" ends
    // in "[/:]", while in "||example.org/a^" the slash clears it and the "^" becomes "[/:&?]?".
    bool domainStart = false;  // inside the host name that "||" opened
    const std::size_t n = pattern.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = pattern[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            throw SyntaxError::invalidPattern("Non ASCII characters are not supported");
        if (isEscapedSpecial(c)) {
            out += '\\';
            out += c;
            if (c != '.') domainStart = false;
        } else if (c == '*') {
            out += kAnyText;
            domainStart = false;
        } else if (c == '^') {
            out += domainStart ? kDomainSeparator : (i == n - 1 ? kOptionalEndSeparator : kSeparator);
            domainStart = false;
        } else if (c == '|') {
            if (i == 0 && n > 1 && pattern[1] == '|') {
                out += kDomainStart;
                domainStart = true;
                ++i;
            } else if (i == 0) {
                out += '^';
            } else if (i == n - 1) {
                // A lone "|" has returned at the top, so the opening and the closing bar are
                // different bytes here.
                out += '$';
            } else {
                out += "\\|";
            }
        } else {
            out += c;
            if (c == ':') domainStart = false;
        }
    }
    return out;
}

// The size test refuses "//", so extractRegex never yields an empty expression.
bool isRegexPattern(std::string_view text) { return text.size() > 2 && text.front() == '/' && text.back() == '/'; }

std::optional<std::string_view> extractRegex(std::string_view text) {
    if (!isRegexPattern(text)) return std::nullopt;
    return text.substr(1, text.size() - 2);
}

std::string unescapeDomainRegex(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '$' || next == ',' || next == '/' || next == '|') {
                out += next;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    // Text that is not valid UTF-8 comes back as it was, with its backslashes still in place.
    if (!isValidUTF8(out)) return std::string(text);
    return out;
}

// For example "a[/:&?]?" gives "a[/:&?]" and "a$"; text without that exact ending gives nothing.
std::optional<std::array<std::string, 2>> splitAlternateRegexEndSeparator(std::string_view text) {
    if (!text.ends_with(kOptionalEndSeparator)) return std::nullopt;
    std::string_view base = text.substr(0, text.size() - kOptionalEndSeparator.size());
    return std::array<std::string, 2>{std::string(base) + std::string(kSeparator), std::string(base) + "$"};
}

}  // namespace tessiva::converter::SimpleRegex
