#pragma once

#include <functional>
#include <memory>
#include <unordered_set>

#include "shared/windows/ApplicationShell.h"

namespace tessiva {

// Keeps the application a regular foreground application exactly while one of its
// registered windows is on screen, and returns to the chosen background policy when
// the last one goes. All state lives on the main thread.
class UIUtils : public std::enable_shared_from_this<UIUtils> {
public:
    static std::shared_ptr<UIUtils> create(std::shared_ptr<ApplicationShell> shell);

    // The process's registry, over the shell the program installs at start-up.
    static void installShell(std::shared_ptr<ApplicationShell> shell);
    static std::shared_ptr<UIUtils> shared();

    // Class-level operations: they must run on the main thread.
    static bool hasOpenedWindowsShared();
    static bool isDarkMode();
    static void setActivationPolicyShared(ActivationPolicy policy);
    static void windowWillBeVisibleShared(const ShellWindow& window, std::function<void()> completion = {});
    static void removeWindowShared(const ShellWindow& window);

    bool hasOpenedWindows() const { return !openedWindows_.empty(); }
    std::size_t openedWindowCount() const { return openedWindows_.size(); }
    void setActivationPolicy(ActivationPolicy policy);
    // Registers the window, makes the application regular and active; the completion
    // runs later on the main thread while the window is still registered.
    void windowWillBeVisible(const ShellWindow& window, std::function<void()> completion = {});
    // The same; `skipped` runs instead of the completion when the window has left the
    // registry before the deferred step.
    void windowWillBeVisible(const ShellWindow& window, std::function<void()> completion,
                             std::function<void()> skipped);
    void removeWindow(const ShellWindow& window);

private:
    explicit UIUtils(std::shared_ptr<ApplicationShell> shell);
    void onWindowWillClose(const ShellWindow* window);
    static void requireMainThread(const ApplicationShell& shell);

    std::shared_ptr<ApplicationShell> shell_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::regular;
    std::unordered_set<const ShellWindow*> openedWindows_;  // identities only
};

}  // namespace tessiva
