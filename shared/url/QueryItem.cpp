/*
 * Escapes query items singly or as a list, the list form leaving out items the single form gives
 * up on.
 */
#include "shared/url/QueryItem.h"

#include "shared/strings/UrlEscaping.h"

namespace tessiva {

std::optional<QueryItem> escaped(const QueryItem& item) {
    auto name = escapedUrlQueryParam(item.name);
    if (!name) return std::nullopt;
    QueryItem result{std::move(*name), std::nullopt};
    // A value that cannot be encoded is dropped, and the item keeps its name.
    if (item.value) result.value = escapedUrlQueryParam(*item.value);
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
