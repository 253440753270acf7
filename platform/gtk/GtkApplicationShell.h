#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <mutex>
#include <vector>

#include "platform/gtk/GLibMainExecutor.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::gtk {

// A registry's view of one GtkWindow.
class GtkShellWindow final : public ShellWindow {
public:
    explicit GtkShellWindow(GtkWindow* window) : window_(window) {}
    GtkWindow* window() const { return window_; }
    std::string debugDescription() const override;
    std::optional<std::string> title() const override;

private:
    GtkWindow* window_;
};

// The application for the window registry on GTK. There is no Dock: the activation
// policy is kept for the registry's decisions, and activating presents the windows on
// screen. Windows tell the shell when they are about to close.
class GtkApplicationShell final : public ApplicationShell {
public:
    explicit GtkApplicationShell(GLibMainExecutor& executor = GLibMainExecutor::shared());

    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
    void activateIgnoringOtherApps() override;
    void activateRunningApplication(int options) override;
    std::string effectiveAppearanceName() const override;
    bool isMainThread() const override { return executor_.isCurrent(); }
    void postToMain(std::function<void()> work) override { executor_.post(std::move(work)); }
    void observeWindowWillClose(std::function<void(const ShellWindow* window)> observer) override;

    // Called by a window's owner before the window closes.
    void notifyWindowWillClose(const ShellWindow* window);

private:
    GLibMainExecutor& executor_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    std::vector<std::function<void(const ShellWindow*)>> closeObservers_;
};

}  // namespace tessiva::gtk
