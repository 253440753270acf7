#pragma once

#include <memory>

#include "shared/strings/Localized.h"

namespace tessiva::extension {

// The extension's own resources: the "extension" folder of the program's resources.
std::shared_ptr<const Bundle> extensionBundle();

}  // namespace tessiva::extension
