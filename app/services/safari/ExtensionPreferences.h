#pragma once

#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// The browser's preferences for one of the product's extensions, opened at it; throws
// with the reason when it cannot be shown.
class ExtensionPreferences {
public:
    virtual ~ExtensionPreferences() = default;
    virtual runtime::Task<void> showPreferences(std::string bundleIdentifier) = 0;
};

}  // namespace tessiva::app::services
