#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const QueryItem&) const = default;
};

// The item with its name and value escaped, so that no character of them can act as a
// query separator; nothing when the name cannot be encoded.
std::optional<QueryItem> escaped(const QueryItem& item);
// The escaped items in order, without those whose name cannot be encoded.
std::vector<QueryItem> escaped(const std::vector<QueryItem>& items);

}  // namespace tessiva
