/*
 * Percent-encodes a text byte by byte for a URL query value, after checking all of it, so invalid
 * input never yields a partial result.
 */
#include "shared/strings/UrlEscaping.h"

#include "shared/strings/Utf8.h"

namespace tessiva {
namespace {
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::optional<std::string> escapedUrlQueryParam(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    // Unsigned, so that bytes from 0x80 up give valid indexes into kHex. "é" is the bytes C3 A9
    // and becomes "%C3%A9".
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            escaped.push_back(static_cast<char>(c));
        } else {
            escaped.push_back('%');
            escaped.push_back(kHex[c >> 4]);
            escaped.push_back(kHex[c & 0xF]);
        }
    }
    return escaped;
}

}  // namespace tessiva
