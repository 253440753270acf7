/*
 * Carries a request through to a reloaded blocker. requestUpdate() either sets the pending flag,
 * while the service is stopped, or hands a run to the debouncer, which later calls runIfAlive()
 * and through it convert(). A run reads the rules, has them converted or an empty ruleset written,
 * stores the resulting state and then reloads the extension. lk_ covers requests and start() but
 * not a run, so the pending flag and the counter are atomic.
 */
#include "app/pipeline/mail/MailFiltersUpdaterImpl.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

MailFiltersUpdaterImpl::MailFiltersUpdaterImpl(std::shared_ptr<MailRulesetConverting> converter,
                                               std::shared_ptr<MailRuleProvider> ruleProvider,
                                               std::shared_ptr<MailExtensionReloader> reloader,
                                               std::shared_ptr<MailProtectionStatusProvider> protectionProvider,
                                               std::shared_ptr<MailExtensionStateService> extensionStateService,
                                               std::shared_ptr<runtime::Clock> clock)
    : converter_(std::move(converter)),
      ruleProvider_(std::move(ruleProvider)),
      reloader_(std::move(reloader)),
      protectionProvider_(std::move(protectionProvider)),
      extensionStateService_(std::move(extensionStateService)),
      debouncer_(std::move(clock)) {}

void MailFiltersUpdaterImpl::requestUpdate() {
    std::lock_guard guard(lk_);
    requestUpdateLocked();
}

void MailFiltersUpdaterImpl::requestUpdateLocked() {
    if (!isStarted()) {
        hasPendingUpdates_ = true;
        return;
    }
    // The debouncer drops the request still waiting, so a burst gives one run. A run
    // that has begun is not stopped: it has no cancellation points.
    std::weak_ptr<MailFiltersUpdaterImpl> weak = weak_from_this();
    // The closure holds a weak reference, so a waiting request does not keep the updater alive.
    // weak_from_this() needs the object to be owned by a shared_ptr; otherwise the reference is
    // empty and the run ends at once.
    debouncer_.debounce([weak] { return runIfAlive(weak); }, [] {});
}

runtime::Task<void> MailFiltersUpdaterImpl::runIfAlive(std::weak_ptr<MailFiltersUpdaterImpl> updater) {
    // The strong reference stays in the coroutine frame, so the members convert() uses outlive its
    // suspensions.
    auto self = updater.lock();
    if (!self) co_return;
    co_await self->convert();
}

void MailFiltersUpdaterImpl::start() {
    std::lock_guard guard(lk_);
    // The base must be started first: requestUpdateLocked() checks isStarted() and would otherwise
    // just set the flag again. lk_ is already held and is not recursive, so requestUpdate() cannot
    // be called from here.
    RestartableServiceBase::start();
    if (hasPendingUpdates_) requestUpdateLocked();
}

runtime::Task<void> MailFiltersUpdaterImpl::convert() {
    // Cleared when a run begins, not in start(), so until then another start() asks for the run
    // again.
    hasPendingUpdates_ = false;
    const int64_t id = ++updateCounter_;
    LogInfo(fmt::format("Mail filters update started (ID: {})", id));
    extensionStateService_->setInProgress(true);
    const bool protection = protectionProvider_->mailProtection();

    // Both lists are read whether or not protection is on.
    std::vector<std::string> filterRules = co_await ruleProvider_->mailFilterRules();
    std::vector<std::string> userRules = co_await ruleProvider_->enabledUserRules();
    runtime::Task<MailRulesetConversionResult> conversion =
        protection ? converter_->convert(std::move(filterRules), std::move(userRules))
                   : converter_->writeEmptyRuleset(MailRulesetConversionOutcome::disabled);
    const MailRulesetConversionResult result = co_await std::move(conversion);

    if (result.outcome == MailRulesetConversionOutcome::populated) {
        LogInfo(fmt::format("[Mail] generate end (ID: {}): outcome=populated, converterErrors={}, written={}", id,
                            result.converterErrors, result.written));
    } else {
        LogInfo(fmt::format("[Mail] generate end (ID: {}): outcome=disabled, entries=0, written={}", id,
                            result.written));
    }

    MailExtension::State state;
    state.rulesInfo = {result.sourceRulesCount, result.jsonEntriesCount, result.discardedRules, result.converterErrors};
    // The state is stored before the reload, so a failed reload shows in the log but not in this
    // status.
    state.status = mailStatus(result);
    extensionStateService_->updateState(state);

    const bool reloaded = co_await reloader_->reload();
    if (reloaded) {
        LogInfo(fmt::format("[Mail] reloadContentBlocker end (ID: {})", id));
    } else {
        LogError(fmt::format("[Mail] reloadContentBlocker end (ID: {})", id));
    }
    extensionStateService_->setInProgress(false);
    LogInfo(fmt::format("Mail filters update ended (ID: {})", id));
}

}  // namespace tessiva::app
