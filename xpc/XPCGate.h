/*
 * Declares a registry split by connection: each handler stores what its own peer registered, and
 * the gate searches across handlers. Handlers reach the gate through a weakly held delegate
 * interface, while the gate owns the handlers, so ownership runs one way. Registration touches a
 * single handler, but a lookup passes through the gate and may end at another connection's
 * handler.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"
#include "shared/locks/UnfairLock.h"
#include "xpc/XPCListener.h"

namespace tessiva::xpc {

using EndpointCompletion = std::function<void(std::optional<XPCEndpoint>, uint64_t code)>;

class XPCGateHandlerDelegate {
public:
    virtual ~XPCGateHandlerDelegate() = default;
    // An implementation reports a missing protocol by calling the completion with an empty
    // endpoint, not by staying silent.
    virtual void endpointForProtocol(const std::string& protoId, EndpointCompletion completion) = 0;
};

// One accepted connection of the gate and the registrations made over it; they live
// exactly as long as the connection.
class XPCGateHandler : public std::enable_shared_from_this<XPCGateHandler> {
public:
    static std::shared_ptr<XPCGateHandler> create(std::weak_ptr<XPCGateHandlerDelegate> delegate,
                                                  std::shared_ptr<XPCConnection> connection);

    // Looks only at this connection's registrations, unlike endpointForProtocol, which asks the
    // delegate.
    std::optional<XPCEndpoint> endpoint(const std::string& protoId);
    void setEndpoint(const std::optional<XPCEndpoint>& endpoint, const std::string& protoId);
    void endpointForProtocol(const std::string& protoId, EndpointCompletion completion);
    const std::shared_ptr<XPCConnection>& connection() const { return connection_; }

private:
    XPCGateHandler(std::weak_ptr<XPCGateHandlerDelegate> delegate, std::shared_ptr<XPCConnection> connection)
        : delegate_(std::move(delegate)), connection_(std::move(connection)) {}

    // Weak because the gate owns its handlers; a strong pointer back would keep both alive.
    std::weak_ptr<XPCGateHandlerDelegate> delegate_;
    std::shared_ptr<XPCConnection> connection_;
    std::map<std::string, XPCEndpoint> endpoints_;
    // Guards endpoints_, which the gate reads during lookups for other connections.
    UnfairLock lock_;
};

// The rendezvous of the product's programs: providers register the endpoints of their
// protocols, consumers look them up. The newest connection's registration wins.
class XPCGate final : public XPCListenerDelegateProtocol,
                      public XPCGateHandlerDelegate,
                      public std::enable_shared_from_this<XPCGate> {
public:
    // The gate must live in a shared_ptr, since configureConnection calls shared_from_this.
    static std::shared_ptr<XPCGate> create(std::optional<std::string> codeSigningRequirement = std::nullopt);

    void addHandler(const std::shared_ptr<XPCGateHandler>& handler);
    void removeHandler(const XPCGateHandler* handler);

    void configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& listener) override;
    std::optional<std::string> codeSigningRequirementForListener(XPCListener& listener) override;
    std::string description() const override { return "<XPCGate>"; }
    void endpointForProtocol(const std::string& protoId, EndpointCompletion completion) override;

    // Whether a gate answers on `serviceName` within `timeout`, waited on `clock`.
    static bool pingGate(const std::string& serviceName, runtime::Clock::Duration timeout,
                         std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

private:
    explicit XPCGate(std::optional<std::string> requirement) : csreq_(std::move(requirement)) {}

    // Ordered from oldest to newest connection; this order decides which registration wins.
    std::vector<std::shared_ptr<XPCGateHandler>> handlers_;
    // Guards handlers_. It is taken before a handler's own lock, never after it.
    UnfairLock lock_;
    // Constant after construction, so it is read without the lock.
    const std::optional<std::string> csreq_;
};

}  // namespace tessiva::xpc
