#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "xpc/XPCConnection.h"
#include "xpc/XPCEndpoint.h"

namespace tessiva::xpc {

// The gate's operations: a provider registers an endpoint under a protocol id; a
// consumer looks one up (code 0 found, 2 none registered).
inline constexpr const char* kSetEndpointSelector = "setEndpoint:protoID:";
inline constexpr const char* kEndpointForProtocolSelector = "endpointForProtocol:completion:";
inline constexpr uint64_t kGateFound = 0;
inline constexpr uint64_t kGateNotFound = 2;

std::shared_ptr<const XPCInterface> gateInterface();

// Caller side of the two operations. A nil endpoint removes the registration.
void sendSetEndpoint(XPCRemoteProxy& gate, const std::optional<XPCEndpoint>& endpoint, const std::string& protoId);
void requestEndpoint(XPCRemoteProxy& gate, const std::string& protoId,
                     std::function<void(std::optional<XPCEndpoint>, uint64_t code)> completion);

}  // namespace tessiva::xpc
