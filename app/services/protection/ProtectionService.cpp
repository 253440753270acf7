/*
 * Carries the global protection switch from the stored setting to the parts that act on it.
 * Starting up and changing the switch take the same serial lock for their whole run. A change is
 * stored, then posted as an event, and only then are the filters started or stopped and the Safari
 * blockers reloaded. The icon refresh and the URL-filter sync run detached, so their failures end
 * in the log and not at the caller.
 */
#include "app/services/protection/ProtectionService.h"

#include <exception>

#include "shared/logger/Logger.h"

namespace tessiva::app::services {

namespace {

// Unlocks when the holder leaves, also by an exception.
class LockHeld {
public:
    // Does not lock: the caller must have awaited lock() already.
    explicit LockHeld(AsyncSerialLock& lock) : lock_(lock) {}
    ~LockHeld() { lock_.unlock(); }
    LockHeld(const LockHeld&) = delete;
    LockHeld& operator=(const LockHeld&) = delete;

private:
    AsyncSerialLock& lock_;
};

// Takes the controller by value, so the detached coroutine keeps it alive until both updates are
// done.
runtime::Task<void> refreshStatusItem(std::shared_ptr<StatusBarItemController> controller) {
    co_await controller->updateStatusBarIcon();
    co_await controller->updateTrayIconVisibilityBySetting();
}

runtime::Task<void> syncURLFilter(std::shared_ptr<URLFilterService> service) {
    co_await service->syncWithProtectionSwitch();
}

void logDetachedFailure(std::exception_ptr error) {
    // A null pointer means the step succeeded, and std::rethrow_exception must not be given one.
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        LogError(std::string("Protection: background step failed: ") + e.what());
    } catch (...) {
        LogError("Protection: background step failed");
    }
}

}  // namespace

ProtectionServiceImpl::ProtectionServiceImpl(ProtectionServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

bool ProtectionServiceImpl::isProtectionEnabled() const {
    return deps_.sharedSettingsStorage->protectionEnabled();
}

runtime::Task<void> ProtectionServiceImpl::startProtectionIfEnabled() {
    co_await transitions_.lock();
    LockHeld held(transitions_);
    if (isProtectionEnabled()) co_await deps_.serviceSupervisor->start();
    syncURLFilterLater();
}

runtime::Task<void> ProtectionServiceImpl::setProtectionEnabled(bool isEnabled) {
    co_await transitions_.lock();
    LockHeld held(transitions_);
    // Compared under the lock: of two waiting requests for the same new value, the second finds it
    // stored and leaves without an event.
    if (isProtectionEnabled() == isEnabled) co_return;
    deps_.sharedSettingsStorage->setProtectionEnabled(isEnabled);
    deps_.eventBus->post(AppEvent::protectionStatusChanged, std::any(isEnabled));
    co_await performTransition(isEnabled);
}

runtime::Task<void> ProtectionServiceImpl::performTransition(bool isEnabled) {
    if (isEnabled) {
        co_await deps_.serviceSupervisor->start();
    } else {
        co_await deps_.serviceSupervisor->stop();
    }
    runtime::spawn(deps_.mainExecutor, refreshStatusItem(deps_.statusBarItemController), logDetachedFailure);
    std::vector<SafariBlockerType> all(allSafariBlockerTypes().begin(), allSafariBlockerTypes().end());
    runtime::Task<bool> reload = deps_.safariExtensionManager->reloadContentBlockers(std::move(all));
    co_await std::move(reload);
    LogInfo(std::string("Protection: ") + (isEnabled ? "enabled" : "disabled"));
    syncURLFilterLater();
}

void ProtectionServiceImpl::syncURLFilterLater() {
    runtime::spawn(deps_.poolExecutor, syncURLFilter(deps_.urlFilterService), logDetachedFailure);
}

}  // namespace tessiva::app::services
