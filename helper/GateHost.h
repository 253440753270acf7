#pragma once

#include <memory>
#include <string>

#include "app/pipeline/health/LoginItemManager.h"
#include "xpc/XPCGate.h"
#include "xpc/XPCListener.h"

namespace tessiva::helper {

// The gate's service name is the login helper's identifier.
inline constexpr const char* kGateServiceName = app::kLoginHelperIdentifier;

// The gate with the team requirement, listening on the gate's name for as long as
// the object lives.
class GateHost {
public:
    explicit GateHost(std::string serviceName = kGateServiceName);
    // False when the name cannot be had (another copy holds it).
    bool start();

private:
    std::shared_ptr<xpc::XPCGate> gate_;
    std::shared_ptr<xpc::XPCListener> listener_;
};

}  // namespace tessiva::helper
