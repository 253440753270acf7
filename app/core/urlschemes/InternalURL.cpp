/*
 * Builds internal command URLs through UrlComponents, which escapes the query items but writes the
 * action into the path as given.
 */
#include "app/core/urlschemes/InternalURL.h"

#include "app/core/urlschemes/UrlComponents.h"

namespace tessiva::app {

std::string InternalURL::make(std::string_view action, const std::vector<QueryItem>& queryItems) {
    UrlComponents components;
    components.scheme = std::string(kInternalScheme);
    components.path = std::string(action);
    if (!queryItems.empty()) components.queryItems = queryItems;
    return components.string();
}

}  // namespace tessiva::app
