#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/events/EventBus.h"
#include "platform/network/PathMonitor.h"
#include "platform/runtime/SerialQueue.h"

namespace tessiva::app {

class NetworkReachability {
public:
    virtual ~NetworkReachability() = default;
};

// Watches the network path and posts "NetworkStatusChanged" when reachability or the
// primary interface changes. Monitoring starts with the object and ends with it.
class NetworkReachabilityImpl final : public NetworkReachability {
public:
    NetworkReachabilityImpl(std::shared_ptr<EventBus> eventBus,
                            std::unique_ptr<platform::PathMonitor> monitor = platform::makeNetlinkPathMonitor());
    ~NetworkReachabilityImpl() override;

    // The first Wi-Fi, cellular or wired interface that is not a tunnel.
    static std::optional<std::string> primaryInterface(const platform::NetworkPath& path);

    // Waits until every path update delivered so far has been handled.
    void drainForTesting();

private:
    struct State {
        std::shared_ptr<EventBus> eventBus;
        std::optional<std::string> lastInterface;
        std::optional<bool> lastReachable;
        void handle(const platform::NetworkPath& path);
    };

    void startMonitoring();

    std::unique_ptr<platform::PathMonitor> monitor_;
    runtime::SerialQueue queue_{"NetworkReachability.monitor"};
    std::shared_ptr<State> state_;
};

}  // namespace tessiva::app
