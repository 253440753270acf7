/*
 * Builds URL query strings and recognises blank text, working on UTF-8 bytes.
 */
#include "shared/containers/Collections.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "shared/strings/UrlEscaping.h"

namespace tessiva {

std::string urlQueryString(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string query;
    for (const auto& [key, value] : entries) {
        // Any earlier entry left at least "=", so the separator is right even after an empty pair:
        // ("", "") then ("a", "b") gives "=&a=b".
        if (!query.empty()) query += '&';
        // A name or value that cannot be escaped becomes empty; its entry stays.
        query += escapedUrlQueryParam(key).value_or("");
        query += '=';
        query += escapedUrlQueryParam(value).value_or("");
    }
    return query;
}

bool isNilOrWhitespace(const std::optional<std::string>& text) {
    if (!text) return true;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
    const int32_t length = static_cast<int32_t>(text->size());
    int32_t offset = 0;
    while (offset < length) {
        UChar32 c = 0;
        // Advances offset past one character and yields a negative value for malformed UTF-8,
        // which counts as text.
        U8_NEXT(bytes, offset, length, c);
        if (c < 0 || !u_isblank(c)) return false;
    }
    return true;
}

}  // namespace tessiva
