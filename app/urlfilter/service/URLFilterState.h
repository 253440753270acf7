#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/urlfilter/levels/URLFilterError.h"
#include "platform/urlfiltermanager/URLFilterManager.h"

namespace tessiva::app {

// Run state of the system filter; statuses the system adds later are unknown.
enum class URLFilterRawStatus { invalid, stopped, starting, running, stopping, unknown };

URLFilterRawStatus urlFilterRawStatus(platform::URLFilterManagerStatus status);
std::string_view name(URLFilterRawStatus status);

// What the service knows of the system configuration. Installed exactly when
// `serverURL` is present.
struct URLFilterState {
    bool enabled = false;
    URLFilterRawStatus status = URLFilterRawStatus::invalid;
    std::optional<std::string> serverURL;
    std::optional<std::string> issuerURL;
    // The reported disconnect error: a stale one is left out.
    std::optional<URLFilterError> lastDisconnectError;

    bool isInstalled() const { return serverURL.has_value(); }
    // Every field by name.
    std::string description() const;

    friend bool operator==(const URLFilterState&, const URLFilterState&) = default;
};

}  // namespace tessiva::app
