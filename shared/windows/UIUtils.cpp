/*
 * Tracks which windows are open and ties the application's activation policy to them. Registering
 * a window makes the application regular, brings it to the front and defers the caller's
 * completion to the main thread. Removing the last window, directly or through the shell's close
 * notification, puts back the remembered policy. The Shared entry points work on one process-wide
 * registry, built on first use over the installed shell, so installShell must come before them;
 * isDarkMode reads that shell directly and answers false without one.
 */
#include "shared/windows/UIUtils.h"

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "shared/logger/Logger.h"

namespace tessiva {

std::string policyName(ActivationPolicy policy) {
    switch (policy) {
        case ActivationPolicy::regular: return "regular";
        case ActivationPolicy::accessory: return "accessory";
        case ActivationPolicy::prohibited: return "prohibited";
    }
    // Reached only by a value cast from an integer outside the enumerators, so 7 gives
    // "unknown(7)".
    return fmt::format("unknown({})", static_cast<int>(policy));
}

std::string windowDescription(const ShellWindow& window) {
    // An alert message wins over a title. Only presence is tested, so a present but empty text
    // still adds the quoted suffix.
    if (auto message = window.alertMessage()) return window.debugDescription() + " - '" + *message + "'";
    if (auto title = window.title()) return window.debugDescription() + " - '" + *title + "'";
    return window.debugDescription();
}

namespace {

std::mutex gSharedMutex;
std::shared_ptr<ApplicationShell> gShell;
std::shared_ptr<UIUtils> gShared;

}  // namespace

std::shared_ptr<UIUtils> UIUtils::create(std::shared_ptr<ApplicationShell> shell) {
    auto registry = std::shared_ptr<UIUtils>(new UIUtils(shell));
    // The registry owns the shell, so a strong pointer inside an observer the shell keeps would
    // form a cycle and neither would be freed.
    std::weak_ptr<UIUtils> weak = registry;
    shell->observeWindowWillClose([weak](const ShellWindow* window) {
        if (auto self = weak.lock()) self->onWindowWillClose(window);
    });
    return registry;
}

UIUtils::UIUtils(std::shared_ptr<ApplicationShell> shell) : shell_(std::move(shell)) {}

void UIUtils::installShell(std::shared_ptr<ApplicationShell> shell) {
    std::lock_guard lock(gSharedMutex);
    gShell = std::move(shell);
    // The next shared() builds a new registry over the new shell, with no windows registered and
    // regular as its remembered policy.
    gShared.reset();
}

std::shared_ptr<UIUtils> UIUtils::shared() {
    std::lock_guard lock(gSharedMutex);
    if (!gShell) {
        LogError("No application shell installed for the window registry");
        std::abort();
    }
    // Runs with the mutex held, so a shell's observeWindowWillClose must not call back into
    // shared() or installShell().
    if (!gShared) gShared = create(gShell);
    return gShared;
}

void UIUtils::requireMainThread(const ApplicationShell& shell) {
    if (shell.isMainThread()) return;
    LogError("The window registry was called off the main thread");
    std::abort();
}

bool UIUtils::hasOpenedWindowsShared() {
    auto registry = shared();
    requireMainThread(*registry->shell_);
    return registry->hasOpenedWindows();
}

// Copies the pointer under the lock and asks for the appearance after releasing it, so the shell
// survives a concurrent installShell. Vibrant dark names count as not dark.
bool UIUtils::isDarkMode() {
    std::shared_ptr<ApplicationShell> shell;
    {
        std::lock_guard lock(gSharedMutex);
        shell = gShell;
    }
    if (!shell) return false;
    const std::string name = shell->effectiveAppearanceName();
    return name == kAppearanceDarkAqua || name == kAppearanceHighContrastDarkAqua;
}

void UIUtils::setActivationPolicyShared(ActivationPolicy policy) {
    auto registry = shared();
    requireMainThread(*registry->shell_);
    registry->setActivationPolicy(policy);
}

void UIUtils::windowWillBeVisibleShared(const ShellWindow& window, std::function<void()> completion) {
    auto registry = shared();
    requireMainThread(*registry->shell_);
    registry->windowWillBeVisible(window, std::move(completion));
}

void UIUtils::removeWindowShared(const ShellWindow& window) {
    auto registry = shared();
    requireMainThread(*registry->shell_);
    registry->removeWindow(window);
}

void UIUtils::setActivationPolicy(ActivationPolicy policy) {
    // Stored before the early return, because removeWindow applies it later: accessory chosen with
    // one window open reaches the shell when that window is removed.
    activationPolicy_ = policy;
    // A background policy waits until the last registered window has gone.
    if (policy != ActivationPolicy::regular && hasOpenedWindows()) return;
    shell_->setActivationPolicy(policy);
    LogWarn(fmt::format("Set activation policy to '{}'", policyName(policy)));
}

void UIUtils::windowWillBeVisible(const ShellWindow& window, std::function<void()> completion) {
    windowWillBeVisible(window, std::move(completion), {});
}

void UIUtils::windowWillBeVisible(const ShellWindow& window, std::function<void()> completion,
                                  std::function<void()> skipped) {
    if (!shell_->isMainThread()) {
        LogError("Must be run on main run loop");
        return;
    }
    // The set is keyed by address, so registering the same window again adds no entry, though it
    // still activates the application and queues another completion.
    openedWindows_.insert(&window);
    LogDebug("Set activation policy to regular");
    // Goes straight to the shell, so activationPolicy_ keeps the policy to return to.
    shell_->setActivationPolicy(ActivationPolicy::regular);
    shell_->activateIgnoringOtherApps();
    shell_->activateRunningApplication(kActivateIgnoringOtherApps);
    LogInfo(fmt::format("Window registered and app activated: {}, openedWindows count: {}", windowDescription(window),
                        openedWindows_.size()));
    std::weak_ptr<UIUtils> weak = weak_from_this();
    const ShellWindow* identity = &window;
    // Taken now because the window may be destroyed before the deferred step, which compares its
    // address but never dereferences it.
    std::string description = windowDescription(window);
    shell_->postToMain([weak, identity, description, completion = std::move(completion),
                        skipped = std::move(skipped)] {
        auto self = weak.lock();
        if (!self || !self->openedWindows_.count(identity)) {
            if (skipped) skipped();
            return;
        }
        LogDebug(fmt::format("Perform completion for {}", description));
        if (completion) completion();
    });
}

void UIUtils::removeWindow(const ShellWindow& window) {
    // A window that is not registered ends here silently, so an explicit removal followed by the
    // close notification is harmless.
    if (openedWindows_.erase(&window) == 0) return;
    LogInfo(fmt::format("Window removed: {}, openedWindows count: {}", windowDescription(window),
                        openedWindows_.size()));
    if (activationPolicy_ == ActivationPolicy::regular) {
        LogInfo("Activation policy is already regular, no need to change it");
        return;
    }
    if (hasOpenedWindows()) return;
    if (shell_->activationPolicy() == activationPolicy_) return;
    shell_->setActivationPolicy(activationPolicy_);
    LogInfo(fmt::format("No more opened windows, activation policy set to {}", policyName(activationPolicy_)));
}

void UIUtils::onWindowWillClose(const ShellWindow* window) {
    if (!window) {
        LogError("Nil window");
        return;
    }
    LogDebug(fmt::format("Will close window {}", windowDescription(*window)));
    removeWindow(*window);
}

}  // namespace tessiva
