#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/url/QueryItem.h"

namespace tessiva::app {

// The parts of an absolute URL that the URL-scheme commands read; query items are
// percent-decoded. `parse` gives nothing for text that is not a URL with a scheme, a
// bad percent escape, or a control character.
struct UrlComponents {
    std::string scheme;
    std::optional<std::string> host;
    std::string path;
    std::optional<std::vector<QueryItem>> queryItems;

    static std::optional<UrlComponents> parse(std::string_view url);

    // The URL text: scheme ":" ["//" host] path ["?" query], with query items escaped.
    std::string string() const;
    // For log lines: every part named.
    std::string description() const;
    // The value of the first item named `name`, if that item has a value.
    std::optional<std::string> firstQueryValue(std::string_view name) const;
};

}  // namespace tessiva::app
