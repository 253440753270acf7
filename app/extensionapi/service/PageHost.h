#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::app::extensionapi {

// The host of a page address as the browser reports it; nothing when the text is no
// absolute URL or has no host. International names come back in their ASCII form.
std::optional<std::string> pageHost(std::string_view url);

}  // namespace tessiva::app::extensionapi
