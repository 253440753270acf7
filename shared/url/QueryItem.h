#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva {

// Percent-encodes every byte outside the unreserved characters of RFC 3986 (letters,
// digits, "-", ".", "_", "~"). Nothing for text that is not valid UTF-8.
std::optional<std::string> percentEncodeUnreserved(std::string_view text);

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
