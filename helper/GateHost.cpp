/*
 * Creates the gate before the listener, which takes it as an argument; start() then resumes that
 * listener.
 */
#include "helper/GateHost.h"

#include "xpc/PeerValidation.h"

namespace tessiva::helper {

GateHost::GateHost(std::string serviceName)
    : gate_(xpc::XPCGate::create(std::string(xpc::kTeamRequirement))),
      listener_(xpc::XPCListener::initWithName(serviceName, gate_)) {}

bool GateHost::start() { return listener_->resume(); }

}  // namespace tessiva::helper
