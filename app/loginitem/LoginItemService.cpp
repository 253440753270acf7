/*
 * Registers the login item through the manager and, while it is not enabled, leaves a repeating
 * timer to try again. registerLoginItem() and the timer's retryRegistration() share check(), which
 * asks the manager and records the status. An immediate success is told by the return value, a
 * later one through the delegate. One recursive mutex guards the timer, the delegate and the last
 * status.
 */
#include "app/loginitem/LoginItemService.h"

#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

const char* statusName(LoginItemManagerRegisterStatus status) {
    switch (status) {
        case LoginItemManagerRegisterStatus::unexpected: return "unexpected";
        case LoginItemManagerRegisterStatus::notRegistered: return "notRegistered";
        case LoginItemManagerRegisterStatus::enabled: return "enabled";
        case LoginItemManagerRegisterStatus::requiresApproval: return "requiresApproval";
        case LoginItemManagerRegisterStatus::notFound: return "notFound";
    }
    return "unexpected";
}

}  // namespace

// The constructor is private, which rules out make_shared. A shared owner is required, since the
// timer's callback gets its weak reference from weak_from_this().
std::shared_ptr<LoginItemServiceImpl> LoginItemServiceImpl::create(std::shared_ptr<LoginItemManager> manager,
                                                                   std::shared_ptr<runtime::SerialQueue> queue) {
    return std::shared_ptr<LoginItemServiceImpl>(new LoginItemServiceImpl(std::move(manager), std::move(queue)));
}

LoginItemServiceImpl::LoginItemServiceImpl(std::shared_ptr<LoginItemManager> manager,
                                           std::shared_ptr<runtime::SerialQueue> queue)
    : manager_(std::move(manager)), queue_(std::move(queue)) {}

void LoginItemServiceImpl::setDelegate(std::weak_ptr<LoginItemServiceDelegate> delegate) {
    std::lock_guard guard(mutex_);
    delegate_ = std::move(delegate);
}

LoginItemManagerRegisterStatus LoginItemServiceImpl::check() {
    const auto status = manager_->modernCheckAndRegisterHelper();
    if (status != LoginItemManagerRegisterStatus::enabled && status != lastStatus_) {
        LogWarn(std::string("The login item is not in place yet: ") + statusName(status));
    }
    // Stored for an enabled item too, so a status that comes back after a success is logged again:
    // requiresApproval, enabled, requiresApproval gives two warnings.
    lastStatus_ = status;
    return status;
}

bool LoginItemServiceImpl::registerLoginItem() {
    std::lock_guard guard(mutex_);
    if (check() == LoginItemManagerRegisterStatus::enabled) return true;
    setupRetryTimer();
    return false;
}

void LoginItemServiceImpl::setupRetryTimer() {
    // registerLoginItem() already holds this mutex when it calls here, which is why the mutex is
    // recursive.
    std::lock_guard guard(mutex_);
    // A timer that is already running is kept, so repeated failing calls neither add timers nor
    // restart the interval.
    if (cancellable_) return;
    LogInfo("Setup timer to check the availability of LoginItem");
    std::weak_ptr<LoginItemServiceImpl> weak = weak_from_this();
    cancellable_ = std::make_unique<runtime::RepeatingTimer>(*queue_, kRetryInterval, [weak] {
        if (auto self = weak.lock()) self->retryRegistration();
    });
}

void LoginItemServiceImpl::retryRegistration() {
    std::shared_ptr<LoginItemServiceDelegate> delegate;
    {
        std::lock_guard guard(mutex_);
        if (check() != LoginItemManagerRegisterStatus::enabled) return;
        cancellable_.reset();
        delegate = delegate_.lock();
    }
    // Called after the lock is released, so the delegate can call back into the service from
    // another thread without a deadlock. The timer is gone by then, and isRetrying() answers
    // false.
    if (delegate) delegate->registrationSuccessful();
}

bool LoginItemServiceImpl::isRetrying() const {
    std::lock_guard guard(mutex_);
    return cancellable_ != nullptr;
}

}  // namespace tessiva::app
