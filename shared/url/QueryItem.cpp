#include "shared/url/QueryItem.h"

#include "shared/data/Utf8.h"

namespace tessiva {

namespace {
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}
}  // namespace

std::optional<std::string> percentEncodeUnreserved(std::string_view text) {
    if (!isValidUtf8(text)) return std::nullopt;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(digits[c >> 4]);
            encoded.push_back(digits[c & 0x0f]);
        }
    }
    return encoded;
}

std::optional<QueryItem> escaped(const QueryItem& item) {
    auto name = percentEncodeUnreserved(item.name);
    if (!name) return std::nullopt;
    QueryItem result{std::move(*name), std::nullopt};
    if (item.value) result.value = percentEncodeUnreserved(*item.value);
    return result;
}

std::vector<QueryItem> escaped(const std::vector<QueryItem>& items) {
    std::vector<QueryItem> result;
    result.reserve(items.size());
    for (const auto& item : items) {
        if (auto one = escaped(item)) result.push_back(std::move(*one));
    }
    return result;
}

}  // namespace tessiva
