/*
 * Turns network path updates into events on the bus and log lines. The monitor delivers each path
 * to a serial queue, where the shared state compares it with the last interface and reachability
 * it saw and posts only on a difference. Since that state is touched on the queue alone after
 * construction, it needs no lock.
 */
#include "app/core/network/NetworkReachability.h"

#include "shared/logger/Logger.h"

namespace tessiva::app {

using platform::InterfaceType;

NetworkReachabilityImpl::NetworkReachabilityImpl(std::shared_ptr<EventBus> eventBus,
                                                 std::unique_ptr<platform::PathMonitor> monitor)
    : monitor_(std::move(monitor)), state_(std::make_shared<State>()) {
    // The bus must be set before monitoring starts, because the first update may be handled on the
    // queue right away.
    state_->eventBus = std::move(eventBus);
    startMonitoring();
}

NetworkReachabilityImpl::~NetworkReachabilityImpl() {
    // Cancel first so that no new updates are asked for, then wait for the queue to finish those
    // already in it.
    monitor_->cancel();
    queue_.sync([] {});
}

void NetworkReachabilityImpl::startMonitoring() {
    // The handler holds only a weak reference, so it does not keep the state alive, and an update
    // that comes too late does nothing.
    std::weak_ptr<State> weak = state_;
    monitor_->start(queue_, [weak](const platform::NetworkPath& path) {
        if (auto state = weak.lock()) state->handle(path);
    });
}

void NetworkReachabilityImpl::drainForTesting() { queue_.sync([] {}); }

std::optional<std::string> NetworkReachabilityImpl::primaryInterface(const platform::NetworkPath& path) {
    for (const auto& iface : path.availableInterfaces) {
        if (iface.type != InterfaceType::wifi && iface.type != InterfaceType::cellular &&
            iface.type != InterfaceType::wiredEthernet) {
            continue;
        }
        // Matches the prefix only: "utun3" is skipped even if its type is listed as wired.
        if (iface.name.rfind("utun", 0) == 0) continue;
        return iface.name;
    }
    return std::nullopt;
}

void NetworkReachabilityImpl::State::handle(const platform::NetworkPath& path) {
    const auto iface = primaryInterface(path);
    const bool reachable = path.satisfied;
    LogDebug("PathUpdateHandler: iface=" + iface.value_or("nil") + ", reachable=" + (reachable ? "true" : "false"));
    const bool interfaceChanged = iface != lastInterface;
    if (interfaceChanged) lastInterface = iface;
    if (!lastReachable) {
        LogDebug("Initial reachability observation");
    } else if (*lastReachable != reachable) {
        LogInfo(std::string("Network is ") + (reachable ? "reachable" : "unreachable"));
    } else if (!interfaceChanged) {
        return;
    }
    lastReachable = reachable;
    // Without a primary interface nothing is posted, yet both values were recorded above. When an
    // interface returns it differs from the recorded empty one, so that update is posted.
    if (iface) eventBus->post(AppEvent::networkStatusChanged, reachable);
}

}  // namespace tessiva::app
