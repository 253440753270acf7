// The system's own reports: the filter's run status and changes of the stored
// configuration, also its removal in the system settings.
#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

// May be called again: the old streams are finished and their tasks cancelled first, so that each
// report is not handled twice.
void URLFilterServiceLiveImpl::startObservationTasks() {
    if (observing_) {
        statusUpdates_.finish();
        configurationUpdates_.finish();
        statusObservationTask_.cancel();
        configObservationTask_.cancel();
    }
    // The members keep the streams within reach so that a later call can finish them; the tasks
    // receive them as arguments.
    statusUpdates_ = deps_.manager->statusUpdates();
    configurationUpdates_ = deps_.manager->configurationUpdates();
    statusObservationTask_ = runtime::spawn(runtime::poolExecutor(), observeStatus(weak_from_this(), statusUpdates_),
                                            [](std::exception_ptr) {});
    configObservationTask_ = runtime::spawn(runtime::poolExecutor(),
                                            observeConfiguration(weak_from_this(), configurationUpdates_),
                                            [](std::exception_ptr) {});
    observing_ = true;
}

// Holds the service weakly while waiting and strongly only for the pass that handles an update, so
// a waiting observer does not keep the service alive.
Task<void> URLFilterServiceLiveImpl::observeStatus(std::weak_ptr<URLFilterServiceLiveImpl> weakService,
                                                   runtime::AsyncStream<platform::URLFilterManagerStatus> updates) {
    for (;;) {
        auto status = co_await updates.next();
        if (!status) co_return;
        auto service = weakService.lock();
        if (!service) continue;
        auto* raw = service.get();
        const auto value = *status;
        auto handle = [raw, value] { return raw->handleStatusChange(value); };
        // The work is awaited before the next update is taken, so reports are handled one at a
        // time and in order. The service variable keeps the raw pointer valid until then.
        Task<void> work = service->isolated<void>(std::move(handle));
        co_await std::move(work);
    }
}

Task<void> URLFilterServiceLiveImpl::observeConfiguration(
    std::weak_ptr<URLFilterServiceLiveImpl> weakService,
    runtime::AsyncStream<platform::URLFilterConfigurationChange> updates) {
    for (;;) {
        // The content of the change is not used; its arrival only triggers a fresh load.
        auto change = co_await updates.next();
        if (!change) co_return;
        auto service = weakService.lock();
        if (!service) continue;
        auto* raw = service.get();
        auto publish = [raw] { return raw->publishConfigurationChange(); };
        Task<void> work = service->isolated<void>(std::move(publish));
        co_await std::move(work);
    }
}

// Repeated reports of the same status are dropped, so the reload and the event follow real changes
// only.
Task<void> URLFilterServiceLiveImpl::handleStatusChange(platform::URLFilterManagerStatus status) {
    if (lastObservedStatus_ == status) co_return;
    const auto rawStatus = urlFilterRawStatus(status);
    // Set before the first await, because the fail-safe judges by this value and must not see the
    // previous status while the state is rebuilt.
    lastObservedStatus_ = status;
    // A snapshot survives only while the filter stays in the non-running status it was
    // recorded with.
    if (rawStatus == URLFilterRawStatus::running || !disconnectErrorSnapshot_ ||
        disconnectErrorSnapshot_->status != rawStatus)
        clearDisconnectErrorSnapshot();

    const bool loaded = co_await loadPreferences("status change");
    auto state = co_await makeState(rawStatus);
    // After a failed load the state is not stored, though listeners are still told about the new
    // status.
    if (loaded) storeState(std::move(state));

    auto& manager = *deps_.manager;
    const auto error = urlFilterError(co_await manager.lastDisconnectError());
    const bool enabled = manager.configuration().enabled;
    // An error counts as stale when it equals the recorded one under the same status. The result
    // only goes into the log line.
    const bool stale = enabled && error && disconnectErrorSnapshot_ && disconnectErrorSnapshot_->error == *error &&
                       disconnectErrorSnapshot_->status == rawStatus;
    LogInfo(fmt::format("URLFilter status changed: {}, disconnectError={}, stale={}, enabled={}", name(rawStatus),
                        name(error), stale, enabled));
    if (rawStatus == URLFilterRawStatus::running) co_await enforceFilterOwnership();
    if (statePublishingSuspensions_ == 0) deps_.eventBus->post(AppEvent::urlFilterStatusChanged);
}

// Reloads the configuration and treats it as removed, as enabled or as merely changed before
// storing the new state.
Task<void> URLFilterServiceLiveImpl::publishConfigurationChange() {
    auto& manager = *deps_.manager;
    std::exception_ptr failure;
    try {
        co_await manager.loadFromPreferences();
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed load does not prove a removal, so the intent, the generation and the stored state
    // stay as they are.
    if (failure) {
        LogWarn(fmt::format("URLFilter configuration change load failed: {}", describeError(failure)));
        co_return;
    }
    if (!manager.configuration().pirServerURL) {
        LogInfo("URLFilter configuration removed from system settings");
        clearFailSafeDisable("superseded by a newer transition");
        // Makes running attempts stop: a setEnabled that began with generation 7 now finds 8 and
        // ends as superseded. Turning the intent off as well records that the filter is no longer
        // wanted.
        ++transitionGeneration_;
        writeIntent(false);
        needsRuntimeReload_ = false;
    } else if (manager.configuration().enabled) {
        co_await enforceFilterOwnership();
    }
    storeState(co_await makeState());
    // While publishing is suspended, the state is stored but no event goes out.
    if (statePublishingSuspensions_ == 0) postConfigurationChanged();
}

}  // namespace tessiva::app
