#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "app/webui/host/core/HostModules.h"

namespace tessiva::app {

// What the delegate needs of the toolkit: GTK when a display opens, else the headless
// shell. Main thread only.
class DelegateShell {
public:
    virtual ~DelegateShell() = default;
    // The folder of the running bundle; empty when there is none.
    virtual std::filesystem::path bundlePath() const = 0;
    // True when at least one monitor has a positive size and scale.
    virtual bool areDisplaysReady() const = 0;
    // Ends the main loop; the program then shuts down.
    virtual void stopLoop() = 0;
    // The full application menu (not the status item's variant).
    virtual void installApplicationMenu() = 0;
    // `onChange` runs on the main thread after each later change of the effective
    // appearance.
    virtual void observeEffectiveAppearance(std::function<void()> onChange) = 0;
    // 0 follows the system, 1 forces light, 2 forces dark.
    virtual void applyAppearance(int themeOption) = 0;
    virtual bool hasVisibleWindows() const = 0;
    // The background policy (no dock entry), applied by the window registry once no
    // registered window is open.
    virtual void setAccessoryActivationPolicy() = 0;
    // The policy is regular while the registry holds no open window.
    virtual bool isRegularWithoutWindows() const = 0;
};

// The web applications' windows as the delegate drives them. Main thread only.
class DelegateWindows {
public:
    virtual ~DelegateWindows() = default;
    virtual void show(webui::ModuleId module) = 0;
    virtual void hide(webui::ModuleId module) = 0;
    virtual void preload(webui::ModuleId module) = 0;
    virtual bool hasHost(webui::ModuleId module) const = 0;
    virtual bool isVisible(webui::ModuleId module) const = 0;
};

// The tray panel under the menu-bar icon.
class TrayWindow {
public:
    virtual ~TrayWindow() = default;
    virtual void showTrayWindow() = 0;
};

}  // namespace tessiva::app
