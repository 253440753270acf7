/*
 * Runs one anonymous listener per protocol and announces their endpoints to a gate. create starts
 * all listeners, but nothing is registered until connectToGate, which sends every endpoint over
 * the gate client's proxy. The handlers set on the gate connection schedule a timer that calls
 * connectToGate again, so a lost connection leads to a full new registration.
 */
#include "xpc/XPCProtocolProvider.h"

#include <cstdlib>

#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {

std::shared_ptr<ProtoBinder> ProtoBinder::create(std::shared_ptr<XPCHandlerProtocol> handler, std::string protocolId) {
    auto binder = std::make_shared<ProtoBinder>();
    binder->handler = std::move(handler);
    binder->protocolId = std::move(protocolId);
    // The binder has to exist first, as it serves as the delegate of the listener it then owns.
    binder->listener = XPCListener::initWithDelegate(binder, true);
    return binder;
}

void ProtoBinder::configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& /*listener*/) {
    handler->configureConnection(connection, protocolId);
}

std::optional<std::string> ProtoBinder::codeSigningRequirementForListener(XPCListener& /*listener*/) {
    return handler->codeSigningRequirementForProtocol(protocolId);
}

std::shared_ptr<XPCProtocolProvider> XPCProtocolProvider::create(
    const std::string& gate, bool privileged, const std::map<std::string, std::shared_ptr<XPCHandlerProtocol>>& handlers,
    std::shared_ptr<runtime::Clock> clock) {
    auto provider = std::shared_ptr<XPCProtocolProvider>(new XPCProtocolProvider(std::move(clock)));
    const uint64_t options =
        XPCConnectionOptions::machService | (privileged ? XPCConnectionOptions::privileged : uint64_t{0});
    // The client needs a shared_ptr to the provider as its delegate, so this cannot happen in the
    // constructor.
    provider->gateClient_ =
        XPCClient::clientWithServiceName(gate, options, std::static_pointer_cast<XPCClientDelegate>(provider));
    for (const auto& [protoId, handler] : handlers) {
        // A missing handler is treated as a programming error and ends the process.
        if (!handler) {
            XPCLogError("[handler conformsToProtocol: @protocol (XPCHandlerProtocol)]");
            std::abort();
        }
        auto binder = ProtoBinder::create(handler, protoId);
        // An endpoint exists only once its listener runs, so this has to precede any registration.
        binder->listener->resume();
        provider->protoBinders_.push_back(std::move(binder));
    }
    return provider;
}

XPCProtocolProvider::~XPCProtocolProvider() {
    cancelReconnect();
    // Binder and listener hold each other; the provider ends both.
    for (auto& binder : protoBinders_) {
        if (!binder->listener) continue;
        binder->listener->invalidate();
        binder->listener.reset();
    }
}

std::optional<XPCEndpoint> XPCProtocolProvider::endpointOf(const std::string& protoId) const {
    for (const auto& binder : protoBinders_)
        if (binder->protocolId == protoId && binder->listener) return binder->listener->endpoint();
    return std::nullopt;
}

void XPCProtocolProvider::connectToGate() {
    // Drops a pending retry, which would otherwise register everything a second time.
    cancelReconnect();
    resetGateConnection();
}

void XPCProtocolProvider::resetGateConnection() {
    XPCLogInfo("Reset Gate Connection");
    auto proxy = gateClient_->remoteProxy();
    if (!proxy) {
        XPCLogError("Gate proxy is nil");
        scheduleReconnectAfter(3);
        return;
    }
    for (const auto& binder : protoBinders_) {
        const auto endpoint = binder->listener ? binder->listener->endpoint() : std::nullopt;
        // One listener without an endpoint is skipped; the other protocols are still registered.
        if (!endpoint) {
            XPCLogError("No endpoint to register for protocol " + binder->protocolId);
            continue;
        }
        // One-way, so no reply confirms that the gate took the registration.
        sendSetEndpoint(*proxy, endpoint, binder->protocolId);
    }
}

void XPCProtocolProvider::scheduleReconnectAfter(int seconds) {
    // Weak: a pending reconnection must not keep a provider alive that its owner let go
    // (it would retry on the pool until the process ends, past its owner's teardown).
    std::weak_ptr<XPCProtocolProvider> weak = weak_from_this();
    auto handle = queue_.asyncAfter(std::chrono::seconds(seconds), [weak] {
        if (auto self = weak.lock()) self->connectToGate();
    });
    {
        std::lock_guard guard(reconnectMutex_);
        reconnect_ = std::move(handle);
    }
    XPCLogInfo("Reconnect scheduled");
}

void XPCProtocolProvider::cancelReconnect() {
    std::shared_ptr<runtime::TimerHandle> pending;
    {
        std::lock_guard guard(reconnectMutex_);
        // Moved out under the lock but cancelled after it is released, so cancel never runs with
        // this mutex held.
        pending = std::move(reconnect_);
    }
    if (pending) pending->cancel();
}

void XPCProtocolProvider::disconnect() {
    cancelReconnect();
    XPCLogInfo("disconnect");
    gateClient_->disconnect();
}

void XPCProtocolProvider::configureConnection(XPCConnection& connection, XPCClient& /*client*/) {
    connection.setRemoteObjectInterface(gateInterface());
    // The connection's handlers hold the provider weakly, so they neither keep it alive nor touch
    // it once it is gone.
    std::weak_ptr<XPCProtocolProvider> weak = weak_from_this();
    connection.setInterruptionHandler([weak] {
        if (auto provider = weak.lock()) provider->scheduleReconnectAfter(1);
    });
    connection.setInvalidationHandler([weak] {
        if (auto provider = weak.lock()) provider->scheduleReconnectAfter(3);
    });
}

}  // namespace tessiva::xpc
