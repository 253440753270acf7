#pragma once

#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// The menu-bar icon as the protection switch and onboarding drive it; runs on the main actor.
class StatusBarItemController {
public:
    virtual ~StatusBarItemController() = default;
    // The active or inactive image, after the protection switch.
    virtual runtime::Task<void> updateStatusBarIcon() = 0;
    // Shown or hidden after the menu-bar setting.
    virtual runtime::Task<void> updateTrayIconVisibilityBySetting() = 0;
};

}  // namespace tessiva::app::services
