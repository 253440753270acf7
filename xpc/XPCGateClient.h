#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Clock.h"
#include "xpc/XPCClient.h"

namespace tessiva::xpc {

// Sets the remote interface (and any exported object) of the direct connection to a
// provider before it starts.
class XPCGateClientDelegate {
public:
    virtual ~XPCGateClientDelegate() = default;
    virtual void configureServiceConnection(XPCConnection& connection) = 0;
};

// A consumer of one protocol: asks the gate for the provider's endpoint, connects to it
// directly, and asks again once that connection is gone. A lookup blocks its caller
// for at most 3 seconds (on the injected clock); never call it where the gate's reply
// has to be delivered.
class XPCGateClient final : public XPCClientDelegate, public std::enable_shared_from_this<XPCGateClient> {
public:
    static std::shared_ptr<XPCGateClient> create(const std::string& gate, bool privileged,
                                                 const std::string& protocolId,
                                                 std::weak_ptr<XPCGateClientDelegate> delegate,
                                                 std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());
    ~XPCGateClient() override;

    // The provider's proxy: the current connection's, or a fresh lookup's; nothing when
    // neither works.
    std::shared_ptr<XPCRemoteProxy> ensureRemoteProxy();
    // One lookup and connection attempt.
    std::shared_ptr<XPCRemoteProxy> connectToService();
    void endpointDisconnect();
    void disconnect();

    void configureConnection(XPCConnection& connection, XPCClient& client) override;

private:
    XPCGateClient(std::string protocolId, std::weak_ptr<XPCGateClientDelegate> delegate,
                  std::shared_ptr<runtime::Clock> clock)
        : delegate_(std::move(delegate)), remoteProtocolId_(std::move(protocolId)), clock_(std::move(clock)) {}

    std::weak_ptr<XPCGateClientDelegate> delegate_;
    const std::string remoteProtocolId_;
    std::shared_ptr<runtime::Clock> clock_;
    std::shared_ptr<XPCClient> gateXPCClient_;
    std::mutex serviceMutex_;
    std::shared_ptr<XPCClient> serviceXPCClient_;
};

}  // namespace tessiva::xpc
