#include "extension/palette/HexColor.h"

#include "extension/palette/HexDigits.h"
#include "shared/strings/CharacterSlicing.h"
#include "shared/strings/Utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace tessiva::palette {
namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whitespace and newlines: the space, line and paragraph separators, tab to carriage
// return, and the next-line character.
bool isWhitespaceOrNewline(UChar32 c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85) return true;
    if (c < 0x80) return false;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// The code point at byte `i` of valid UTF-8 text, and the offset after it.
UChar32 codePointAt(std::string_view text, size_t& i) {
    UChar32 c;
    int32_t offset = static_cast<int32_t>(i);
    U8_NEXT(text.data(), offset, static_cast<int32_t>(text.size()), c);
    i = static_cast<size_t>(offset);
    return c;
}

// The text without whitespace and newlines at either end; `text` is valid UTF-8.
std::string_view trimmed(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t next = begin;
        if (!isWhitespaceOrNewline(codePointAt(text, next))) break;
        begin = next;
    }
    size_t end = text.size();
    while (end > begin) {
        int32_t offset = static_cast<int32_t>(end);
        UChar32 c;
        U8_PREV(text.data(), static_cast<int32_t>(begin), offset, c);
        if (!isWhitespaceOrNewline(c)) break;
        end = static_cast<size_t>(offset);
    }
    return text.substr(begin, end - begin);
}

// Characters as a reader sees them. In ASCII only a carriage return followed by a line
// feed joins two bytes into one character.
size_t characters(std::string_view text) {
    if (!isAscii(text)) return tessiva::characterCount(text);
    size_t count = text.size();
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') --count;
    }
    return count;
}

// One hexadecimal number from the start of `text`: leading whitespace skipped, an
// optional "0x" or "0X" taken when a digit follows it, then every digit up to the first
// other character. Nothing when no digit is read; a number too large saturates.
std::optional<uint64_t> scanHexNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        size_t next = i;
        if (!isWhitespaceOrNewline(codePointAt(text, next))) break;
        i = next;
    }
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigitValue(static_cast<unsigned char>(text[i + 2])) >= 0) {
        i += 2;
    }
    uint64_t value = 0;
    bool anyDigit = false;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int digit = hexDigitValue(static_cast<unsigned char>(text[i]));
        if (digit < 0) break;
        anyDigit = true;
        if (value > (std::numeric_limits<uint64_t>::max() >> 4)) overflow = true;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    if (!anyDigit) return std::nullopt;
    return overflow ? std::numeric_limits<uint64_t>::max() : value;
}

double byteAt(uint64_t value, int shift) { return static_cast<double>((value >> shift) & 0xFF) / 255.0; }

}  // namespace

Rgba colorFromHex(std::string_view text, std::function<Rgba()> fallback) {
    fallback = nullptr;
    if (!isAscii(text) && !isValidUtf8(text)) return kErrorColor;

    std::string cleaned;
    cleaned.reserve(text.size());
    for (char c : trimmed(text)) {
        if (c != '#') cleaned += c;
    }
    const size_t count = characters(cleaned);
    const auto value = scanHexNumber(cleaned);
    if (!value) return kErrorColor;
    if (count == 6) return Rgba{byteAt(*value, 16), byteAt(*value, 8), byteAt(*value, 0), 1.0};
    if (count == 8) return Rgba{byteAt(*value, 24), byteAt(*value, 16), byteAt(*value, 8), byteAt(*value, 0)};
    return kErrorColor;
}

}  // namespace tessiva::palette
