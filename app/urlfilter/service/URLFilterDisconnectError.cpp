// A disconnect error that the system still reports from before start-up or an enabling
// attempt is kept out of the published state for 3 s, until it proves to be current.
#include <fmt/format.h>

#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using runtime::Task;

namespace {
constexpr auto kStaleErrorLifetime = std::chrono::seconds(3);
}

void URLFilterServiceLiveImpl::recordDisconnectErrorSnapshot(std::optional<URLFilterError> error,
                                                             URLFilterRawStatus status) {
    clearDisconnectErrorSnapshot();
    if (!error) return;
    disconnectErrorSnapshot_ = DisconnectErrorSnapshot{*error, status};
    scheduleDisconnectErrorExpiry();
}

void URLFilterServiceLiveImpl::clearDisconnectErrorSnapshot() {
    if (hasDisconnectErrorSnapshotTask_) disconnectErrorSnapshotTask_.cancel();
    hasDisconnectErrorSnapshotTask_ = false;
    ++disconnectErrorSnapshotSequence_;
    disconnectErrorSnapshot_.reset();
}

void URLFilterServiceLiveImpl::scheduleDisconnectErrorExpiry() {
    if (hasDisconnectErrorSnapshotTask_) disconnectErrorSnapshotTask_.cancel();
    const uint64_t sequence = ++disconnectErrorSnapshotSequence_;
    disconnectErrorSnapshotTask_ =
        runtime::spawn(runtime::poolExecutor(),
                       afterDelay(weak_from_this(), deps_.clock, kStaleErrorLifetime,
                                  [sequence](URLFilterServiceLiveImpl& service) {
                                      return service.expireDisconnectErrorSnapshot(sequence);
                                  }),
                       [](std::exception_ptr) {});
    hasDisconnectErrorSnapshotTask_ = true;
}

Task<void> URLFilterServiceLiveImpl::expireDisconnectErrorSnapshot(uint64_t snapshotSequence) {
    // A newer recording or a clearing since the task was armed ends it without effect.
    if (snapshotSequence != disconnectErrorSnapshotSequence_ || !disconnectErrorSnapshot_) co_return;
    const auto expired = *disconnectErrorSnapshot_;
    hasDisconnectErrorSnapshotTask_ = false;
    ++disconnectErrorSnapshotSequence_;
    disconnectErrorSnapshot_.reset();

    const bool loaded = co_await loadPreferences("stale error rebuild");
    LogInfo(fmt::format("URLFilter stale disconnect error expired: disconnectError={}, status={}", name(expired.error),
                        name(expired.status)));
    auto state = co_await makeState();
    if (loaded) storeState(std::move(state));
    if (statePublishingSuspensions_ == 0) deps_.eventBus->post(AppEvent::urlFilterStatusChanged);
}

}  // namespace tessiva::app
