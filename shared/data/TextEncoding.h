#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva {

// Downloaded text of any charset as UTF-8. A known charset name (as a server's content
// type gives it) decides; otherwise a byte-order mark does, and text without one is
// taken to be UTF-8 already. Nothing when the bytes do not decode in their charset.
std::optional<std::string> toUTF8(std::string_view data, const std::optional<std::string>& charset = std::nullopt);

}  // namespace tessiva
