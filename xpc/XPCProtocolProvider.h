#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/SerialQueue.h"
#include "xpc/XPCClient.h"
#include "xpc/XPCListener.h"

namespace tessiva::xpc {

// What a served protocol's handler does for each admitted connection.
class XPCHandlerProtocol {
public:
    virtual ~XPCHandlerProtocol() = default;
    virtual void configureConnection(const std::shared_ptr<XPCConnection>& connection, const std::string& protoId) = 0;
    // The requirement for this protocol's peers; nothing for the listener's default.
    virtual std::optional<std::string> codeSigningRequirementForProtocol(const std::string& /*protoId*/) {
        return std::nullopt;
    }
};

// One served protocol: its handler on its own anonymous listener.
class ProtoBinder final : public XPCListenerDelegateProtocol {
public:
    static std::shared_ptr<ProtoBinder> create(std::shared_ptr<XPCHandlerProtocol> handler, std::string protocolId);

    void configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& listener) override;
    std::optional<std::string> codeSigningRequirementForListener(XPCListener& listener) override;
    std::string description() const override { return "<ProtoBinder " + protocolId + ">"; }

    std::shared_ptr<XPCHandlerProtocol> handler;
    std::shared_ptr<XPCListener> listener;
    std::string protocolId;
};

// Serves protocols on anonymous listeners and keeps their endpoints registered at the
// gate: again 1 s after the gate connection is interrupted, 3 s after it is invalidated
// or cannot be had, until `disconnect`.
class XPCProtocolProvider final : public XPCClientDelegate, public std::enable_shared_from_this<XPCProtocolProvider> {
public:
    static std::shared_ptr<XPCProtocolProvider> create(
        const std::string& gate, bool privileged, const std::map<std::string, std::shared_ptr<XPCHandlerProtocol>>& handlers,
        std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());
    ~XPCProtocolProvider() override;

    void connectToGate();
    void disconnect();
    void resetGateConnection();
    void scheduleReconnectAfter(int seconds);
    void cancelReconnect();

    void configureConnection(XPCConnection& connection, XPCClient& client) override;

    // The endpoint each protocol is served on.
    std::optional<XPCEndpoint> endpointOf(const std::string& protoId) const;

private:
    XPCProtocolProvider(std::shared_ptr<runtime::Clock> clock) : queue_("XPCProtocolProvider", std::move(clock)) {}

    std::shared_ptr<XPCClient> gateClient_;
    std::vector<std::shared_ptr<ProtoBinder>> protoBinders_;
    runtime::SerialQueue queue_;
    std::mutex reconnectMutex_;
    std::shared_ptr<runtime::TimerHandle> reconnect_;
};

}  // namespace tessiva::xpc
