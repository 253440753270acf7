#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shared/locks/UnfairLock.h"
#include "xpc/XPCConnection.h"
#include "xpc/XPCEndpoint.h"

namespace tessiva::xpc {

class XPCClient;

// Configures each new connection of a client before it starts: interfaces and, when
// wanted, interruption and invalidation handlers.
class XPCClientDelegate {
public:
    virtual ~XPCClientDelegate() = default;
    virtual void configureConnection(XPCConnection& connection, XPCClient& client) = 0;
};

// Holds at most one connection, makes it on demand and forgets it when it breaks, so
// the next request starts afresh. After an interruption the connection is invalidated
// here without running the delegate's invalidation handler.
class XPCClient : public std::enable_shared_from_this<XPCClient> {
public:
    static std::shared_ptr<XPCClient> clientWithEndpoint(const XPCEndpoint& endpoint,
                                                         std::weak_ptr<XPCClientDelegate> delegate);
    static std::shared_ptr<XPCClient> clientWithServiceName(const std::string& serviceName, uint64_t options,
                                                            std::weak_ptr<XPCClientDelegate> delegate);

    virtual ~XPCClient();
    XPCClient(const XPCClient&) = delete;
    XPCClient& operator=(const XPCClient&) = delete;

    bool isConnected();
    // The remote object; its errors are logged.
    std::shared_ptr<XPCRemoteProxy> remoteProxy();
    // Nothing when no connection can be made (the handler is then not called).
    std::shared_ptr<XPCRemoteProxy> remoteProxyWithErrorHandler(XPCConnection::ErrorHandler handler);
    // The current connection, made and configured when there is none.
    std::shared_ptr<XPCConnection> connection();
    void disconnect();

protected:
    explicit XPCClient(std::weak_ptr<XPCClientDelegate> delegate) : delegate_(std::move(delegate)) {}
    // Makes a new connection, or nothing.
    virtual std::shared_ptr<XPCConnection> createConnection();

private:
    std::shared_ptr<XPCConnection> connectionLocked();
    void configureConnection(const std::shared_ptr<XPCConnection>& connection);

    std::weak_ptr<XPCClientDelegate> delegate_;
    std::shared_ptr<XPCConnection> connection_;
    UnfairLock lock_;
};

// Connects once, to an endpoint; afterwards it gives no proxy any more.
class XPCAnonymousClient final : public XPCClient {
public:
    XPCAnonymousClient(const XPCEndpoint& endpoint, std::weak_ptr<XPCClientDelegate> delegate)
        : XPCClient(std::move(delegate)), endpoint_(endpoint) {}

protected:
    std::shared_ptr<XPCConnection> createConnection() override;

private:
    std::optional<XPCEndpoint> endpoint_;  // guarded by the base's lock
};

// Connects to a named service, again after every loss.
class XPCServiceClient final : public XPCClient {
public:
    XPCServiceClient(std::string serviceName, uint64_t options, std::weak_ptr<XPCClientDelegate> delegate)
        : XPCClient(std::move(delegate)), serviceName_(std::move(serviceName)), options_(options) {}

protected:
    std::shared_ptr<XPCConnection> createConnection() override;

private:
    std::string serviceName_;
    uint64_t options_;
};

}  // namespace tessiva::xpc
