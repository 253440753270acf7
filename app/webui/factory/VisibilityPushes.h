#pragma once

#include <functional>
#include <memory>

#include "app/webui/coordinator/WKWebViewAppLocator.h"
#include "app/webui/host/core/HostModules.h"
#include "app/webui/rpc/ScriptPorts.h"

namespace tessiva::webui {

struct VisibilityPushDependencies {
    const WKWebViewAppLocator* locator = &WKWebViewAppLocator::shared();
    // The effective theme of the current theme setting.
    std::function<ui::EffectiveThemeValue()> effectiveTheme;
    // Run in a main-thread task when the tray panel has been hidden (the tray window
    // controller's icon restore).
    std::function<void()> trayHidden;
    // Run in a main-thread task whenever any module's window has been hidden (the
    // application then checks whether its last window has closed).
    std::function<void()> windowHidden;
    std::shared_ptr<MainQueue> mainQueue;
};

// What a module's host pushes when its window is shown (true) or hidden (false); empty
// for the user-rules editor.
std::function<void(bool visible)> visibilityPushes(ModuleId module, VisibilityPushDependencies dependencies);

}  // namespace tessiva::webui
