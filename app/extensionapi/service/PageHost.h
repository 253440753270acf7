#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::app::extensionapi {

// The one form in which a page's host meets site and public-suffix checks: lower case,
// international names in their ASCII (IDNA) form, no trailing dot. Written any other
// way, the same site would be compared as another. Nothing when the host cannot be
// written so.
std::optional<std::string> normalizedHost(std::string_view host);

// The normalised host of a page address as the browser reports it; nothing when the
// text is no absolute URL or has no usable host.
std::optional<std::string> pageHost(std::string_view url);

}  // namespace tessiva::app::extensionapi
