#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/SerialQueue.h"

namespace tessiva::platform {

enum class InterfaceType { wifi, cellular, wiredEthernet, loopback, other };

struct NetworkInterface {
    std::string name;
    InterfaceType type = InterfaceType::other;
    bool operator==(const NetworkInterface&) const = default;
};

// The system's network path: whether it can reach beyond this machine, and the
// interfaces that are up, in interface-index order.
struct NetworkPath {
    bool satisfied = false;
    std::vector<NetworkInterface> availableInterfaces;
    bool operator==(const NetworkPath&) const = default;
};

// Watches the network path; the handler runs on the given queue for the first path
// and for every change after it.
class PathMonitor {
public:
    using Handler = std::function<void(const NetworkPath&)>;
    virtual ~PathMonitor() = default;
    virtual void start(runtime::SerialQueue& queue, Handler handler) = 0;
    virtual void cancel() = 0;
};

// rtnetlink: link, address and route changes trigger a fresh reading of the path.
std::unique_ptr<PathMonitor> makeNetlinkPathMonitor();

// One reading of the current path (links, and whether a default route exists).
NetworkPath readCurrentPath();

}  // namespace tessiva::platform
