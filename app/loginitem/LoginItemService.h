#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "app/pipeline/health/LoginItemManager.h"
#include "platform/runtime/SerialQueue.h"

namespace tessiva::app {

class LoginItemServiceDelegate {
public:
    virtual ~LoginItemServiceDelegate() = default;
    // A registration that had to wait has succeeded.
    virtual void registrationSuccessful() = 0;
};

class LoginItemService {
public:
    virtual ~LoginItemService() = default;
    virtual bool registerLoginItem() = 0;
    virtual void setDelegate(std::weak_ptr<LoginItemServiceDelegate> delegate) = 0;
};

// Registers the login helper and, until the item is enabled, checks again every 2 s
// on `queue` (its clock drives the timer). Only an enabled item counts as in place:
// a registration that failed any other way keeps the timer running, and its status is
// logged once per change rather than at every tick.
class LoginItemServiceImpl final : public LoginItemService,
                                   public std::enable_shared_from_this<LoginItemServiceImpl> {
public:
    static constexpr auto kRetryInterval = std::chrono::seconds(2);

    static std::shared_ptr<LoginItemServiceImpl> create(std::shared_ptr<LoginItemManager> manager,
                                                        std::shared_ptr<runtime::SerialQueue> queue);

    // True when the item is in place now; false when the retry timer runs.
    bool registerLoginItem() override;
    void setDelegate(std::weak_ptr<LoginItemServiceDelegate> delegate) override;

    void setupRetryTimer();
    // One tick of the retry timer.
    void retryRegistration();
    bool isRetrying() const;

private:
    LoginItemServiceImpl(std::shared_ptr<LoginItemManager> manager, std::shared_ptr<runtime::SerialQueue> queue);
    // The status of a check, logged when it differs from the previous one.
    LoginItemManagerRegisterStatus check();

    std::shared_ptr<LoginItemManager> manager_;
    std::shared_ptr<runtime::SerialQueue> queue_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<runtime::RepeatingTimer> cancellable_;
    std::weak_ptr<LoginItemServiceDelegate> delegate_;
    std::optional<LoginItemManagerRegisterStatus> lastStatus_;
};

}  // namespace tessiva::app
