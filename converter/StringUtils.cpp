/*
 * Escapes, splits, searches, replaces and trims text by bytes, without shared mutable state. JSON
 * escaping alternates between a fast scan for the next byte that needs work and a bulk copy of the
 * plain run before it. Both trimming functions peel one code point at a time off each end, and the
 * test for the tail reuses the one for the front. Functions that return views point into the
 * caller's text, which must outlive them.
 */
#include "converter/StringUtils.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tessiva::converter {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

inline bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c >= 0x80; }

// The first byte at or after `from` that needsEscape, or text.size(). Rule lists are
// nearly all plain ASCII, so eight bytes are tested at a time; only a word holding such
// a byte is looked at byte by byte (the word test has no false negatives).
std::size_t firstByteToEscape(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    // Subtracting one sets the high bit of a zero byte, and "& ~v" discards bytes whose high bit
    // was set already. The result is nonzero only when some byte is zero.
    const auto hasZeroByte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHighs; };
    std::size_t i = from;
    while (i + 8 <= text.size()) {
        std::uint64_t word;
        // The copy makes the read valid at any alignment.
        std::memcpy(&word, text.data() + i, 8);
        // Four tests at once: a high bit, a byte below 0x20, a quote, a backslash. 0x1F - 0x20
        // borrows and sets the high bit, while 'A' gives 0x41 - 0x20 = 0x21 and does not. The XOR
        // turns a byte equal to the wanted character into zero.
        const std::uint64_t flagged = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                      hasZeroByte(word ^ (kOnes * '"')) | hasZeroByte(word ^ (kOnes * '\\'));
        if (flagged) break;
        i += 8;
    }
    // Finds the exact byte in a flagged word, and also covers the last bytes when fewer than eight
    // remain.
    for (; i < text.size(); ++i)
        if (needsEscape(static_cast<unsigned char>(text[i]))) return i;
    return text.size();
}

void appendUnitEscape(std::string& out, char32_t unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

void appendCodePointEscape(std::string& out, char32_t code) {
    if (code < 0x10000) {
        appendUnitEscape(out, code);
        return;
    }
    code -= 0x10000;
    appendUnitEscape(out, 0xD800 + (code >> 10));
    appendUnitEscape(out, 0xDC00 + (code & 0x3FF));
}

void appendEscape(std::string& out, unsigned char c) {
    switch (c) {
        case 0x08: out += "\\b"; return;
        case 0x09: out += "\\t"; return;
        case 0x0A: out += "\\n"; return;
        case 0x0C: out += "\\f"; return;
        case 0x0D: out += "\\r"; return;
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        default: appendUnitEscape(out, c);
    }
}

// Length of the white-space code point at the start of `t`, 0 when there is none.
std::size_t leadingSpaceLength(std::string_view t, bool newlines) {
    if (t.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(t[0]);
    if (b0 == ' ' || b0 == '\t') return 1;
    // Line feed, vertical tab, form feed and carriage return. With newlines off they count as text
    // and stop the trimming.
    if (b0 >= 0x0A && b0 <= 0x0D) return newlines ? 1 : 0;
    if (b0 == 0xC2 && t.size() >= 2) {
        const auto b1 = static_cast<unsigned char>(t[1]);
        if (b1 == 0xA0) return 2;                 // no-break space
        if (b1 == 0x85) return newlines ? 2 : 0;  // next line
        return 0;
    }
    if (b0 == 0xE1 && t.size() >= 3 && static_cast<unsigned char>(t[1]) == 0x9A &&
        static_cast<unsigned char>(t[2]) == 0x80)
        return 3;  // ogham space mark
    if (b0 == 0xE2 && t.size() >= 3) {
        const auto b1 = static_cast<unsigned char>(t[1]);
        const auto b2 = static_cast<unsigned char>(t[2]);
        if (b1 == 0x80 && b2 >= 0x80 && b2 <= 0x8A) return 3;  // en quad ... hair space
        if (b1 == 0x80 && (b2 == 0xA8 || b2 == 0xA9)) return newlines ? 3 : 0;  // line, paragraph separator
        if (b1 == 0x80 && b2 == 0xAF) return 3;  // narrow no-break space
        if (b1 == 0x81 && b2 == 0x9F) return 3;  // medium mathematical space
        return 0;
    }
    if (b0 == 0xE3 && t.size() >= 3 && static_cast<unsigned char>(t[1]) == 0x80 &&
        static_cast<unsigned char>(t[2]) == 0x80)
        return 3;  // ideographic space
    return 0;
}

// Length of the white-space code point at the end of `t`, 0 when there is none.
std::size_t trailingSpaceLength(std::string_view t, bool newlines) {
    if (t.empty()) return 0;
    std::size_t start = t.size() - 1;
    // Step back over at most three continuation bytes to the lead byte.
    for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80; ++k) --start;
    std::string_view last = t.substr(start);
    // The space must fill the whole tail. A space followed by a stray continuation byte measures 1
    // against a tail of 2, so nothing is cut.
    return leadingSpaceLength(last, newlines) == last.size() ? last.size() : 0;
}

}  // namespace

void appendEscapedForJSON(std::string& out, std::string_view text) {
    std::size_t runStart = 0;
    // text[runStart, i) is the plain run not yet copied. The next search starts from runStart,
    // which the body has moved past the byte or code point just handled.
    for (std::size_t i = firstByteToEscape(text, 0); i < text.size(); i = firstByteToEscape(text, runStart)) {
        const auto c = static_cast<unsigned char>(text[i]);
        out.append(text.data() + runStart, i - runStart);
        if (c < 0x80) {
            appendEscape(out, c);
            ++i;
        } else if (const auto point = utf8CodePointAt(text, i); point.length == 0) {
            // Only this one byte is passed over, so the bytes after it are decoded afresh.
            out += static_cast<char>(c);
            ++i;
        } else {
            appendCodePointEscape(out, point.value);
            i += point.length;
        }
        runStart = i;
    }
    out.append(text.data() + runStart, text.size() - runStart);
}

std::string escapeForJSON(std::string_view text) {
    if (firstByteToEscape(text, 0) == text.size()) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    appendEscapedForJSON(out, text);
    return out;
}

// With `escape` false the values go in as they are, so they must be escaped already for the result
// to be valid JSON. An empty list gives "[]".
std::string encodeToJSON(const std::vector<std::string>& values, bool escape) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        if (escape)
            appendEscapedForJSON(out, values[i]);
        else
            out += values[i];
        out += '"';
    }
    out += ']';
    return out;
}

// With ',' and a backslash as escape, "a\,b,,c" gives "a,b" and "c". An escape before an ordinary
// byte is dropped as well, but only when the text holds a delimiter somewhere.
std::vector<std::string> split(std::string_view text, char delimiter, char escapeChar) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    if (text.find(delimiter) == std::string_view::npos) {
        parts.emplace_back(text);
        return parts;
    }
    std::string buffer;
    bool escaped = false;
    auto flush = [&] {
        // Parts that are not valid UTF-8 are left out like empty ones, so a part's index need not
        // match its position in the text.
        if (!buffer.empty() && isValidUTF8(buffer)) parts.push_back(buffer);
        buffer.clear();
    };
    for (char c : text) {
        if (c == delimiter) {
            if (escaped) {
                buffer += c;
                escaped = false;
            } else {
                flush();
            }
        } else if (c == escapeChar) {
            if (escaped) {
                buffer += c;
                escaped = false;
            } else {
                escaped = true;
            }
        } else {
            buffer += c;
            escaped = false;
        }
    }
    flush();
    return parts;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char delimiter) {
    // The view of the parameter lasts for the call, and the parts returned point into `text`, not
    // into the delimiter.
    return splitKeepingEmpty(text, std::string_view(&delimiter, 1));
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, std::string_view delimiter) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        // An empty delimiter would be found at `start` forever, so the text comes back as one
        // part. Otherwise n delimiters give n + 1 parts, and an empty text gives one empty part.
        std::size_t at = delimiter.empty() ? std::string_view::npos : text.find(delimiter, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

bool includes(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (needle.size() > haystack.size()) return false;
    return haystack.find(needle) != std::string_view::npos;
}

bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<std::pair<std::size_t, std::size_t>> firstMatch(std::string_view text, const re2::RE2& regex) {
    re2::StringPiece input(text.data(), text.size());
    re2::StringPiece match;
    // Asks for one submatch, the whole match. It is a view into `text`, so subtracting the
    // pointers gives its offset; its length may be 0.
    if (!regex.Match(input, 0, input.size(), re2::RE2::UNANCHORED, &match, 1)) return std::nullopt;
    return std::make_pair(static_cast<std::size_t>(match.data() - text.data()), match.size());
}

// Goes left to right and never searches the replacement again: "aaa" with "aa" replaced by "b"
// gives "ba".
std::string replace(std::string_view text, std::string_view target, std::string_view replacement) {
    if (target.empty()) return std::string(text);
    std::string out;
    std::size_t start = 0;
    while (true) {
        std::size_t at = text.find(target, start);
        if (at == std::string_view::npos) break;
        out.append(text.data() + start, at - start);
        out.append(replacement);
        start = at + target.size();
    }
    // The target is not empty here, so `start` is still 0 only when nothing was found.
    if (start == 0) return std::string(text);
    out.append(text.data() + start, text.size() - start);
    return out;
}

std::string_view trimWhitespace(std::string_view text, bool andNewlines) {
    while (std::size_t n = leadingSpaceLength(text, andNewlines)) text.remove_prefix(n);
    while (std::size_t n = trailingSpaceLength(text, andNewlines)) text.remove_suffix(n);
    return text;
}

std::string_view trimWhitespaceAnd(std::string_view text, char extra) {
    while (true) {
        std::size_t n = leadingSpaceLength(text, true);
        // Tested on each round, so spaces and the extra byte may be mixed: with a single quote as
        // extra, " ' a ' " becomes "a".
        if (n == 0 && !text.empty() && text.front() == extra) n = 1;
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (true) {
        std::size_t n = trailingSpaceLength(text, true);
        if (n == 0 && !text.empty() && text.back() == extra) n = 1;
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

// Bytes of multi-byte characters lie outside 'A' to 'Z', so they stay as they are and the length
// does not change.
std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace tessiva::converter
