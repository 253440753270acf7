#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessiva {

// The text percent-encoded for a URL query value: everything but ASCII letters,
// digits and "-._~" is escaped. Nothing when the text is not valid UTF-8.
std::optional<std::string> escapedUrlQueryParam(std::string_view text);

}  // namespace tessiva
