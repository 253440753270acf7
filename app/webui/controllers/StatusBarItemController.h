#pragma once

#include <functional>
#include <vector>

#include "app/webui/host/core/HostModules.h"

namespace tessiva::webui {

// The menu-bar icon, as the tray panel needs it. Main thread.
class StatusBarItemController {
public:
    virtual ~StatusBarItemController() = default;
    // Creates or updates the icon, visible unless this is the first run.
    virtual void refreshStatusItem() = 0;
    // Hides the icon, or creates and shows it.
    virtual void updateTrayIconVisibility(bool isHidden) = 0;
    // The icon's frame in screen coordinates (origin bottom left), the zero rectangle
    // when it has none; may answer later.
    virtual void statusItemFrame(std::function<void(Rect)> completion) = 0;
    // Whether a panel of the desktop shows the icon, so that a panel under it makes sense.
    virtual bool statusItemHasHost() const = 0;
};

// Clicks on the menu-bar icon.
class StatusBarItemControllerDelegate {
public:
    virtual ~StatusBarItemControllerDelegate() = default;
    virtual void handleStatusBarClicked() = 0;
    virtual void hideTrayWindow() = 0;
};

// The screens' frames in screen coordinates (origin bottom left), the first screen first.
class ScreenProvider {
public:
    virtual ~ScreenProvider() = default;
    virtual std::vector<Rect> screenFrames() const = 0;
};

// Where an icon that reports no geometry is taken to be: a strip just right of the first
// screen's top right corner, as tall as the menu bar.
inline Rect fallbackStatusItemFrame(const Rect& firstScreen, double statusBarThickness) {
    return {firstScreen.x + firstScreen.width + 2, firstScreen.y + firstScreen.height - statusBarThickness, -2,
            statusBarThickness};
}

}  // namespace tessiva::webui
