/*
 * Decodes UTF-8 one sequence at a time and builds both the validity check and the repair on that
 * decoder. A length of 0 makes the check fail and the repair replace a single byte.
 */
#include "shared/strings/Utf8.h"

#include <cstdint>

namespace tessiva {

Utf8CodePoint utf8CodePointAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    // Read without a bounds check, so `i` must be below the text's size.
    const uint8_t lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    uint32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000;
    } else {
        return {};
    }
    if (i + length > text.size()) return {};
    // The mask keeps the lead byte's payload: for length 2 it is 0x1F, so C3 A9 gives 3, then (3
    // << 6) | 0x29 = 0xE9.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        // ASCII runs are the common case.
        if (static_cast<uint8_t>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8CodePointAt(text, i).length;
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string repairingUtf8(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8CodePointAt(text, i).length;
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a text ending in the truncated E2 82 gets two
            // replacement characters.
            ++i;
        } else {
            result.append(text.substr(i, length));
            i += length;
        }
    }
    return result;
}

}  // namespace tessiva
