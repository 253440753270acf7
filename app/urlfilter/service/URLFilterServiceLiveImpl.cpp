/*
 * Loads the system URL filter's configuration at start-up, turns the manager's values into a
 * URLFilterState, and disables a filter that the protection switch or the user's intent does not
 * back. Public calls enter through isolated() and do their work in the matching Isolated method.
 * makeState leaves caching to storeState, which also updates the lock-guarded flag behind
 * isInstalled. Suspensions of publishing nest, and while their count is above zero visibleState
 * returns the settled state. Other calls can run at an await, so values read before it may be
 * outdated afterwards.
 */
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"

#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

bool InstalledSnapshot::value() const {
    std::lock_guard guard(lock_);
    return value_;
}

void InstalledSnapshot::set(bool installed) {
    std::lock_guard guard(lock_);
    value_ = installed;
}

std::shared_ptr<URLFilterServiceLiveImpl> URLFilterServiceLiveImpl::make(URLFilterServiceDependencies dependencies) {
    // The constructor is private and out of std::make_shared's reach, hence the plain new.
    return std::shared_ptr<URLFilterServiceLiveImpl>(new URLFilterServiceLiveImpl(std::move(dependencies)));
}

URLFilterServiceLiveImpl::URLFilterServiceLiveImpl(URLFilterServiceDependencies dependencies)
    : deps_(std::move(dependencies)) {}

URLFilterServiceLiveImpl::~URLFilterServiceLiveImpl() {
    if (hasDisconnectErrorSnapshotTask_) disconnectErrorSnapshotTask_.cancel();
    if (hasLevelRestartTask_) levelRestartTask_.cancel();
    if (hasFailSafeDeadlineTask_) failSafeDeadlineTask_.cancel();
    if (observing_) {
        statusUpdates_.finish();
        configurationUpdates_.finish();
        statusObservationTask_.cancel();
        configObservationTask_.cancel();
    }
}

Task<void> URLFilterServiceLiveImpl::start() {
    return isolated<void>([this] { return startIsolated(); });
}

Task<void> URLFilterServiceLiveImpl::syncWithProtectionSwitch() {
    return isolated<void>([this] { return syncWithProtectionSwitchIsolated(); });
}

Task<URLFilterServiceLiveImpl::Counters> URLFilterServiceLiveImpl::counters() {
    return isolated<Counters>([this]() -> Task<Counters> {
        co_return Counters{transitionGeneration_, intentWriteGeneration_, statePublishingSuspensions_,
                           needsRuntimeReload_, levelRestartPending_};
    });
}

Task<void> URLFilterServiceLiveImpl::startIsolated() {
    // After a failed load nothing is cached and the stored intent is left alone, because an absent
    // server URL would then prove nothing. While cachedState_ stays empty, getState loads again.
    if (!co_await loadPreferences("startup")) {
        startObservationTasks();
        co_return;
    }
    auto& manager = *deps_.manager;
    const auto error = urlFilterError(co_await manager.lastDisconnectError());
    const auto status = urlFilterRawStatus(co_await manager.status());
    const bool enabled = manager.configuration().enabled;
    // Must precede makeState: an error already present while enabled is recorded with its status,
    // so makeState treats the same pair as stale and does not report it as new.
    if (enabled) recordDisconnectErrorSnapshot(error, status);
    const bool stale = enabled && error.has_value();
    LogInfo(fmt::format("URLFilter startup disconnect error: disconnectError={}, stale={}, enabled={}, status={}",
                        name(error), stale, enabled, name(status)));

    auto state = co_await makeState();
    storeState(state);

    if (!state.serverURL && deps_.sharedKeychainStorage->urlFilterEnabled()) {
        LogInfo("URLFilter configuration missing at startup; clearing persisted intent");
        writeIntent(false);
    }
    LogInfo(fmt::format("URLFilter service started, current state: {}", state.description()));

    co_await enforceFilterOwnership();
    startObservationTasks();
}

Task<bool> URLFilterServiceLiveImpl::loadPreferences(const char* logContext) {
    std::exception_ptr failure;
    try {
        co_await deps_.manager->loadFromPreferences();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    LogWarn(fmt::format("URLFilter preferences load failed ({}): {}", logContext, describeError(failure)));
    co_return false;
}

// Not a pure query: each call updates lastDerivedDisconnectError_ and re-evaluates the fail-safe,
// which gets the raw error even when the returned state hides it as stale.
Task<URLFilterState> URLFilterServiceLiveImpl::makeState(std::optional<URLFilterRawStatus> statusOverride) {
    auto& manager = *deps_.manager;
    URLFilterRawStatus status = statusOverride ? *statusOverride : urlFilterRawStatus(co_await manager.status());
    const auto rawError = urlFilterError(co_await manager.lastDisconnectError());
    const auto configuration = manager.configuration();

    // An error is stale only while the filter is enabled and both error and status equal the
    // recorded pair. With E recorded under status S, reading E under S yields no error, while E
    // under another status is reported.
    const bool stale = rawError && configuration.enabled && disconnectErrorSnapshot_ &&
                       disconnectErrorSnapshot_->error == *rawError && disconnectErrorSnapshot_->status == status;
    const std::optional<URLFilterError> derived = stale ? std::nullopt : rawError;
    if (derived != lastDerivedDisconnectError_) {
        LogInfo(fmt::format("URLFilter disconnect error changed: {} -> {}, rawError={}, stale={}, status={}, enabled={}",
                            name(lastDerivedDisconnectError_), name(derived), name(rawError), stale, name(status),
                            configuration.enabled));
    }
    lastDerivedDisconnectError_ = derived;

    URLFilterState state{configuration.enabled, status, configuration.pirServerURL,
                         configuration.pirPrivacyPassIssuerURL, derived};
    evaluateFailSafeDisable(state, rawError);
    co_return state;
}

void URLFilterServiceLiveImpl::storeState(URLFilterState state) {
    cachedState_ = std::move(state);
    refreshInstalledSnapshot();
}

const std::optional<URLFilterState>& URLFilterServiceLiveImpl::visibleState() const {
    return statePublishingSuspensions_ > 0 ? settledState_ : cachedState_;
}

void URLFilterServiceLiveImpl::refreshInstalledSnapshot() {
    const auto& state = visibleState();
    // A server URL alone counts as installed, so a disabled configuration does too; no visible
    // state means not installed.
    installedSnapshot_.set(state && state->serverURL);
}

void URLFilterServiceLiveImpl::suspendStatePublishing() {
    // Only the outermost suspension takes the snapshot; a nested one would capture a half-finished
    // change.
    if (statePublishingSuspensions_ == 0) settledState_ = cachedState_;
    ++statePublishingSuspensions_;
    refreshInstalledSnapshot();
}

// Undoes one suspension and never takes the count below zero. With two nested suspensions the
// first call goes from 2 to 1 and returns; the second reaches 0, drops the settled state,
// refreshes the flag and only then posts the event, so listeners read the new state.
void URLFilterServiceLiveImpl::resumeStatePublishing() {
    statePublishingSuspensions_ = std::max<int64_t>(statePublishingSuspensions_ - 1, 0);
    if (statePublishingSuspensions_ > 0) return;
    settledState_.reset();
    refreshInstalledSnapshot();
    postConfigurationChanged();
}

// The suspension is not released here, so a resumeStatePublishing call must balance it. With the
// generation at 4 this returns 5, and work still holding 4 fails the comparison in
// createConfiguration and ends as superseded.
int64_t URLFilterServiceLiveImpl::beginTransition() {
    suspendStatePublishing();
    clearFailSafeDisable("superseded by a newer transition");
    return ++transitionGeneration_;
}

Task<void> URLFilterServiceLiveImpl::afterDelay(std::weak_ptr<URLFilterServiceLiveImpl> weakService,
                                                std::shared_ptr<runtime::Clock> clock, runtime::Clock::Duration delay,
                                                std::function<Task<void>(URLFilterServiceLiveImpl&)> call) {
    try {
        co_await runtime::sleep(*clock, delay);
    } catch (...) {
        // Cancelled: the check below ends the task.
    }
    // Checked whether or not the sleep threw, since cancellation may also arrive just after the
    // delay has run out.
    if (co_await runtime::isCancelled()) co_return;
    auto service = weakService.lock();
    if (!service) co_return;
    // The raw pointer stays valid because the strong reference in this frame lasts until the
    // awaited work ends.
    auto invoke = [raw = service.get(), call = std::move(call)] { return call(*raw); };
    Task<void> work = service->isolated<void>(std::move(invoke));
    co_await std::move(work);
}

void URLFilterServiceLiveImpl::postConfigurationChanged() { deps_.eventBus->post(AppEvent::urlFilterConfigurationChanged); }

// A failed load or disable is not passed on to the caller, so start-up and the sync carry on; a
// cancellation is dropped without a log.
Task<void> URLFilterServiceLiveImpl::enforceFilterOwnership() {
    try {
        co_await deps_.manager->loadFromPreferences();
    } catch (...) {
        // The next check loads again.
    }
    auto state = co_await makeState();
    if (!state.enabled || !state.serverURL) co_return;
    if (deps_.sharedKeychainStorage->urlFilterEnabled() && deps_.sharedSettingsStorage->protectionEnabled()) co_return;

    storeState(state);
    LogInfo("URLFilter configuration is enabled without the protection switch or the user's intent; disabling it");
    std::exception_ptr failure;
    try {
        co_await applyAutomaticTransition(false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && !isCancellation(failure))
        LogWarn(fmt::format("URLFilter ownership disable failed: {}", describeError(failure)));
}

Task<void> URLFilterServiceLiveImpl::syncWithProtectionSwitchIsolated() {
    suspendStatePublishing();
    co_await enforceFilterOwnership();
    const bool protection = deps_.sharedSettingsStorage->protectionEnabled();
    const bool intent = deps_.sharedKeychainStorage->urlFilterEnabled();
    // Protection off asks for a disable whatever the intent, and protection on asks for an enable
    // only with the intent. Protection on without the intent is skipped, as enforceFilterOwnership
    // has already dealt with that case.
    if (!protection || intent) {
        try {
            co_await applyAutomaticTransition(protection);
        } catch (...) {
            // Dropped: the transition logs its own failures.
        }
    }
    resumeStatePublishing();
}

}  // namespace tessiva::app
