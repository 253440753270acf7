/*
 * Makes text fit for a log line and cuts text to a number of characters. Escaping walks the input
 * one UTF-8 sequence at a time: a valid printable character is copied whole, a control character
 * or backslash becomes an escape, and a byte that starts no valid sequence is written in hex.
 */
#include "app/webui/rpc/LogText.h"

#include <fmt/format.h>

#include "shared/strings/CharacterSlicing.h"

namespace tessiva::webui {

namespace {

// Length of the valid UTF-8 sequence at `i`, 0 when it is not one.
size_t sequenceLength(std::string_view text, size_t i, uint32_t& codePoint) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t minimum;
    if (b0 < 0x80) {
        codePoint = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        length = 2, codePoint = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, codePoint = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, codePoint = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range. The bytes C0 80 decode
    // to 0, below the two-byte minimum of 0x80, so they cannot pass as another spelling of NUL.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

bool isControl(uint32_t c) {
    return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        const size_t length = sequenceLength(text, i, c);
        if (length == 0) {
            out += fmt::format("\\x{:02X}", static_cast<unsigned char>(text[i]));
            // Moves on by one byte only, so a valid character right after a bad byte survives: C3
            // followed by "A" gives \xC3A.
            ++i;
            continue;
        }
        // The backslash is doubled below so that a typed "\n" stays distinct from an escaped line
        // feed.
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else if (isControl(c)) out += fmt::format("\\u{{{:X}}}", c);
        else out.append(text.substr(i, length));
        i += length;
    }
    return out;
}

std::string prefixCharacters(std::string_view text, size_t count) {
    // A character is at least one byte, so a short text needs no counting.
    if (text.size() <= count) return std::string(text);
    return slice(text, 0, static_cast<long>(count));
}

}  // namespace tessiva::webui
