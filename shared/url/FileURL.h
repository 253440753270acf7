#pragma once

#include <optional>
#include <string>

namespace tessiva::url {

// The local path a file URL names, percent-escapes decoded; nothing for another scheme,
// a remote host, or a path that decodes to a control character.
std::optional<std::string> localPathOfFileURL(const std::string& url);

}  // namespace tessiva::url
