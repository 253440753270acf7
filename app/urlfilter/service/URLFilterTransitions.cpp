// Automatic transitions, the user's intent and removal of the configuration.
#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
constexpr const char* kSupersededReason = "superseded by a newer transition";
}

// The public entry points hand their Isolated counterparts to isolated(). Code that already runs
// there calls the Isolated form directly, as setEnabledByUserIsolated does with
// syncWithProtectionSwitchIsolated.
Task<void> URLFilterServiceLiveImpl::setEnabledByUser(bool enabled) {
    return isolated<void>([this, enabled] { return setEnabledByUserIsolated(enabled); });
}

Task<void> URLFilterServiceLiveImpl::removeConfiguration() {
    return isolated<void>([this] { return removeConfigurationIsolated(); });
}

Task<void> URLFilterServiceLiveImpl::restoreIntentIfNeeded() {
    return isolated<void>([this] { return restoreIntentIfNeededIsolated(); });
}

// Returns the keychain's status and leaves the write counter alone, so a caller can stop before
// anything else has changed. Keychain::set takes the access group before the service, the reverse
// of the item store's save.
KeychainStatus URLFilterServiceLiveImpl::storeIntent(bool enabled) {
    const std::string text = enabled ? "true" : "false";
    return deps_.keychain->set(fullKey(KeychainItemKey::urlFilterEnabled), KeychainBytes(text.begin(), text.end()),
                               kSharedKeychainAccessGroup, kSharedKeychainService);
}

// The counter goes up even when the write fails, so a clearDeclinedIntent call holding an older
// count will not act on it.
void URLFilterServiceLiveImpl::writeIntent(bool enabled) {
    ++intentWriteGeneration_;
    storeIntent(enabled);  // a failure is logged by the keychain
}

bool URLFilterServiceLiveImpl::checkAutomaticTransitionPreconditions() const {
    return deps_.sharedSettingsStorage->protectionEnabled() && deps_.sharedKeychainStorage->urlFilterEnabled();
}

// Reloads the configuration, then leaves early if none is installed, if it is already at the
// target, or if the preconditions argue against the change. Ordinary failures end in the log;
// cancellation is the one failure rethrown from the attempt.
Task<void> URLFilterServiceLiveImpl::applyAutomaticTransition(bool target) {
    if (!target) {
        // An enabling attempt in flight stops at its next generation check.
        clearFailSafeDisable(kSupersededReason);
        ++transitionGeneration_;
    }
    // A failed load is not fatal: the decision below is then made on whatever state the manager
    // still holds.
    try {
        co_await deps_.manager->loadFromPreferences();
    } catch (...) {
    }
    const auto state = co_await makeState();
    if (!state.serverURL || state.enabled == target) co_return;

    // Read after the awaits above, so a switch or intent that changed during the load counts. For
    // example, an enable requested just before protection was turned off is skipped here.
    const bool preconditions = checkAutomaticTransitionPreconditions();
    if (target && !preconditions) {
        LogInfo("URLFilter auto-enable skipped: preconditions did not hold");
        co_return;
    }
    if (!target && preconditions) {
        LogInfo("URLFilter auto-disable skipped: preconditions hold or changed");
        co_return;
    }

    const int64_t generation = beginTransition();
    // The failure is carried out of the handler so that publishing resumes on both the success and
    // the failure path before a cancellation is passed on.
    std::exception_ptr failure;
    try {
        const bool done = co_await setEnabled(target, false, generation);
        if (done) LogInfo(target ? "URLFilter auto-enabled successfully" : "URLFilter auto-disabled successfully");
        else
            LogInfo(target ? "URLFilter auto-enable superseded by a newer transition"
                           : "URLFilter auto-disable superseded by a newer transition");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isCancellation(failure))
        LogWarn(fmt::format("{}{}", target ? "URLFilter auto-enable failed: " : "URLFilter auto-disable failed: ",
                            describeError(failure)));
    resumeStatePublishing();
    if (failure && isCancellation(failure)) std::rethrow_exception(failure);
}

Task<void> URLFilterServiceLiveImpl::setEnabledByUserIsolated(bool enabled) {
    // The user's choice must survive the next ownership check: without it stored,
    // nothing else changes.
    if (const KeychainStatus status = storeIntent(enabled); status != kKeychainSuccess) {
        throw URLFilterIntentWriteError(status);
    }
    // storeIntent does not count its write, so it is counted here, once the write has succeeded.
    ++intentWriteGeneration_;
    suspendStatePublishing();

    // With protection off, the wish to enable is recorded and a disabled configuration is put in
    // place, but the filter is not turned on.
    if (enabled && !deps_.sharedSettingsStorage->protectionEnabled()) {
        // Taken before the await. If the count is 5 here and another toggle makes it 6 during
        // staging, clearDeclinedIntent sees the mismatch and keeps the newer intent.
        const int64_t intentGeneration = intentWriteGeneration_;
        std::exception_ptr failure;
        try {
            co_await stageDisabledConfiguration();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const auto filterError = urlFilterErrorOfFailure(failure);
            clearDeclinedIntent(true, filterError, intentGeneration);
            LogWarn(fmt::format("URLFilter disabled configuration staging failed: {}", describeError(failure)));
            resumeStatePublishing();
            // A declined permission has been answered by clearing the intent; any other
            // failure leaves an intent without a configuration, which the caller must know.
            if (filterError != URLFilterError::configurationPermissionDenied) std::rethrow_exception(failure);
            co_return;
        }
        // The switch may have been turned on while staging was suspended, and the disabled
        // configuration would then no longer match it.
        if (deps_.sharedSettingsStorage->protectionEnabled()) co_await syncWithProtectionSwitchIsolated();
        resumeStatePublishing();
        co_return;
    }

    clearFailSafeDisable(kSupersededReason);
    ++transitionGeneration_;
    std::exception_ptr failure;
    try {
        // A true result means the change was carried through; false means a newer transition took
        // over. The superseded error thrown below is caught by this same try, so it shares the
        // exit path of the other failures.
        if (co_await setEnabled(enabled, true, std::nullopt)) {
            resumeStatePublishing();
            co_return;
        }
        LogInfo("URLFilter user toggle superseded by a newer transition");
        throw URLFilterServiceError::superseded();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isServiceError(failure, URLFilterServiceError::Kind::superseded) && !isCancellation(failure) && enabled) {
        try {
            co_await deps_.manager->loadFromPreferences();
        } catch (...) {
        }
        // Updates the reported disconnect error and the fail-safe evaluation.
        co_await makeState();
    }
    resumeStatePublishing();
    // Success has already returned above, so a failure is set whenever this line is reached.
    std::rethrow_exception(failure);
}

// Makes sure a configuration exists without enabling it. One that already has a server URL is left
// as it is, and the state is stored in either case.
Task<void> URLFilterServiceLiveImpl::stageDisabledConfiguration() {
    std::exception_ptr failure;
    try {
        co_await deps_.manager->loadFromPreferences();
    } catch (...) {
        failure = std::current_exception();
    }
    // Wrapping as loadFailed hides the manager's code from urlFilterErrorOfFailure, so a
    // permission error during the load is not taken for a declined prompt and the intent stays.
    if (failure) throw URLFilterServiceError::loadFailed(failure);
    if (!deps_.manager->configuration().pirServerURL) co_await createConfiguration("", false, transitionGeneration_);
    storeState(co_await makeState());
}

// The generation is raised before the removal, so an attempt in flight can notice it has been
// overtaken. The intent and the cached state are cleared after the removal has succeeded; if it
// fails, both stay as they were.
Task<void> URLFilterServiceLiveImpl::removeConfigurationIsolated() {
    clearFailSafeDisable(kSupersededReason);
    ++transitionGeneration_;
    std::exception_ptr failure;
    try {
        co_await deps_.manager->removeFromPreferences();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) throw URLFilterServiceError::removeFailed(failure);
    LogInfo("URLFilter configuration removed");
    writeIntent(false);
    needsRuntimeReload_ = false;
    cachedState_.reset();
    refreshInstalledSnapshot();
    postConfigurationChanged();
}

// Withdraws the stored intent when an enable was refused permission and no later intent write has
// happened since the caller took its count.
void URLFilterServiceLiveImpl::clearDeclinedIntent(bool enabled, std::optional<URLFilterError> filterError,
                                                   int64_t intentGeneration) {
    if (!enabled || filterError != URLFilterError::configurationPermissionDenied ||
        intentGeneration != intentWriteGeneration_)
        return;
    LogInfo("URLFilter enable declined; clearing the persisted intent");
    writeIntent(false);
    // While publishing is suspended the post is left out; setEnabledByUserIsolated resumes
    // publishing after its call.
    if (statePublishingSuspensions_ == 0) postConfigurationChanged();
}

void URLFilterServiceLiveImpl::clearFailSafeDisable(const char* reason) {
    // Without a pending deadline there is nothing to cancel, so callers may call this freely and
    // no misleading log line appears.
    if (!failSafeDisableDeadline_) return;
    failSafeDisableDeadline_.reset();
    LogInfo(fmt::format("URLFilter fail-safe disable cancelled: {}", reason));
}

// With no stored intent this does nothing. Otherwise it relies on applyAutomaticTransition to
// check the protection switch, and it also absorbs the cancellation which that method rethrows.
Task<void> URLFilterServiceLiveImpl::restoreIntentIfNeededIsolated() {
    if (!deps_.sharedKeychainStorage->urlFilterEnabled()) co_return;
    try {
        co_await applyAutomaticTransition(true);
    } catch (...) {
        // The transition logs its own failures.
    }
}

}  // namespace tessiva::app
