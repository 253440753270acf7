#pragma once

#include <optional>
#include <string>

#include "app/services/common/PathPolicy.h"

namespace tessiva::app::services {

// The source a custom filter list may be read from: an http(s) address as given, or a
// local file (plain path or file URL) resolved and confined by `paths`, as a file URL;
// nothing otherwise.
std::optional<std::string> customListSource(const std::string& pathOrURL, const PathPolicy& paths);

}  // namespace tessiva::app::services
