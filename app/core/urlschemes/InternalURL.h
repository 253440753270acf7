#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shared/url/QueryItem.h"

namespace tessiva::app {

// The scheme through which the product's other programs command the main application.
inline constexpr std::string_view kInternalScheme = "bktessivaInternal";

namespace internal_action {
inline constexpr std::string_view restart = "restart";
inline constexpr std::string_view openSettings = "open_settings";
inline constexpr std::string_view subscribeFilter = "subscribe_filter";
}  // namespace internal_action

struct InternalURL {
    // "bktessivaInternal:<action>" with the query items when there are any, e.g.
    // bktessivaInternal:open_settings?page=safari_protection.
    static std::string make(std::string_view action, const std::vector<QueryItem>& queryItems = {});
};

}  // namespace tessiva::app
