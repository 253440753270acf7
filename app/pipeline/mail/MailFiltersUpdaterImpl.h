#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/core/async/Debouncer.h"
#include "app/pipeline/mail/MailFiltersUpdater.h"
#include "app/pipeline/mail/MailRuleset.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app {

// Turns the Mail filter's rules and the enabled user rules into the Mail blocker's
// ruleset, records the blocker's state and reloads it. Requests within the debounce
// delay give one run; requests made while stopped run once it starts.
class MailFiltersUpdaterImpl final : public RestartableServiceBase,
                                     public MailFiltersUpdater,
                                     public std::enable_shared_from_this<MailFiltersUpdaterImpl> {
public:
    MailFiltersUpdaterImpl(std::shared_ptr<MailRulesetConverting> converter,
                           std::shared_ptr<MailRuleProvider> ruleProvider,
                           std::shared_ptr<MailExtensionReloader> reloader,
                           std::shared_ptr<MailProtectionStatusProvider> protectionProvider,
                           std::shared_ptr<MailExtensionStateService> extensionStateService,
                           std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    void requestUpdate() override;
    void start() override;

    // One run; it always completes once begun.
    runtime::Task<void> convert();

private:
    void requestUpdateLocked();
    static runtime::Task<void> runIfAlive(std::weak_ptr<MailFiltersUpdaterImpl> updater);

    std::shared_ptr<MailRulesetConverting> converter_;
    std::shared_ptr<MailRuleProvider> ruleProvider_;
    std::shared_ptr<MailExtensionReloader> reloader_;
    std::shared_ptr<MailProtectionStatusProvider> protectionProvider_;
    std::shared_ptr<MailExtensionStateService> extensionStateService_;
    Debouncer debouncer_;
    std::atomic<bool> hasPendingUpdates_{false};
    std::atomic<int64_t> updateCounter_{0};
    std::mutex lk_;
};

}  // namespace tessiva::app
