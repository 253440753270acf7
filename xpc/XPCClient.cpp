/*
 * Keeps one connection per client, made on first use and dropped when it ends. Requests go through
 * connectionLocked(), which asks the subclass for a connection, lets the delegate set it up, wraps
 * the delegate's handlers in its own and resumes it. The wrapped handlers clear the stored
 * connection, so the next request calls createConnection() again; the endpoint client then has
 * nothing left to give, while the service client connects anew. lock_ guards the stored connection
 * and stays held while the delegate configures.
 */
#include "xpc/XPCClient.h"

#include <mutex>

#include "xpc/ServiceNames.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {

std::shared_ptr<XPCClient> XPCClient::clientWithEndpoint(const XPCEndpoint& endpoint,
                                                         std::weak_ptr<XPCClientDelegate> delegate) {
    // The client must be owned by a shared_ptr: configureConnection() takes weak_from_this(), and
    // with an empty weak pointer its handlers would return without doing anything.
    return std::make_shared<XPCAnonymousClient>(endpoint, std::move(delegate));
}

std::shared_ptr<XPCClient> XPCClient::clientWithServiceName(const std::string& serviceName, uint64_t options,
                                                            std::weak_ptr<XPCClientDelegate> delegate) {
    return std::make_shared<XPCServiceClient>(serviceName, options, std::move(delegate));
}

XPCClient::~XPCClient() { disconnect(); }

bool XPCClient::isConnected() {
    std::lock_guard guard(lock_);
    return connection_ != nullptr;
}

std::shared_ptr<XPCConnection> XPCClient::createConnection() {
    XPCLogError("Must be implemented in subclass");
    return nullptr;
}

std::shared_ptr<XPCConnection> XPCAnonymousClient::createConnection() {
    if (!endpoint_) return nullptr;
    auto connection = XPCConnection::toEndpoint(*endpoint_);
    // Used up even if connecting fails later, so an endpoint gets one attempt.
    endpoint_.reset();
    return connection;
}

std::shared_ptr<XPCConnection> XPCServiceClient::createConnection() {
    // Services of the program's own bundle are sockets of that name as well.
    if (!serviceSocketPath(serviceName_)) {
        XPCLogError("No socket for service '" + serviceName_ + "'");
        return nullptr;
    }
    return XPCConnection::toService(serviceName_, options_);
}

std::shared_ptr<XPCConnection> XPCClient::connection() {
    std::lock_guard guard(lock_);
    return connectionLocked();
}

std::shared_ptr<XPCConnection> XPCClient::connectionLocked() {
    if (!connection_) {
        connection_ = createConnection();
        if (connection_) configureConnection(connection_);
    }
    // Not null when connecting failed: resume() has then invalidated the connection, and calls on
    // it report errors until the posted invalidation handler makes the client forget it.
    return connection_;
}

void XPCClient::configureConnection(const std::shared_ptr<XPCConnection>& connection) {
    auto delegate = delegate_.lock();
    if (delegate) delegate->configureConnection(*connection, *this);
    // Read after the delegate has run, so that the handlers it installed are wrapped below and not
    // lost.
    auto onInterruption = connection->interruptionHandler();
    auto onInvalidation = connection->invalidationHandler();
    // Weak on both sides: the connection stores these handlers, so strong pointers would form a
    // cycle and keep client and connection alive.
    std::weak_ptr<XPCClient> weakClient = weak_from_this();
    std::weak_ptr<XPCConnection> weakConnection = connection;
    connection->setInterruptionHandler([weakClient, weakConnection, onInterruption] {
        auto client = weakClient.lock();
        if (!client) return;
        auto interrupted = weakConnection.lock();
        XPCLogInfo("Connection has been interrupted: " + (interrupted ? interrupted->description() : "(null)"));
        // Forgotten before the delegate hears of it, so a reconnection the delegate
        // starts gets a new connection (the lock is not held while it runs).
        {
            std::lock_guard guard(client->lock_);
            // Compared first, because the client may have disconnected and made a newer connection
            // before this handler ran; that one must stay.
            if (client->connection_ == interrupted) client->connection_.reset();
        }
        if (onInterruption) onInterruption();
        // Forgotten for good: no invalidation handler runs for it.
        if (interrupted) {
            // An interrupted connection still holds its invalidation handler, so it has to be
            // cleared before invalidate() would run it.
            interrupted->setInvalidationHandler(nullptr);
            interrupted->invalidate();
        }
    });
    connection->setInvalidationHandler([weakClient, weakConnection, onInvalidation] {
        auto client = weakClient.lock();
        if (!client) return;
        auto invalidated = weakConnection.lock();
        XPCLogInfo("Connection has been invalidated: " + (invalidated ? invalidated->description() : "(null)"));
        {
            std::lock_guard guard(client->lock_);
            if (client->connection_ && client->connection_ == invalidated) client->connection_.reset();
        }
        if (invalidated) invalidated->setInterruptionHandler(nullptr);
        if (onInvalidation) onInvalidation();
    });
    // Last, because a failed connect takes the handlers out at once. It posts them to the strand
    // instead of calling them here, where lock_ is still held and they would need it.
    connection->resume();
}

std::shared_ptr<XPCRemoteProxy> XPCClient::remoteProxyWithErrorHandler(XPCConnection::ErrorHandler handler) {
    std::lock_guard guard(lock_);
    auto connection = connectionLocked();
    if (!connection) return nullptr;
    return connection->remoteObjectProxyWithErrorHandler(std::move(handler));
}

std::shared_ptr<XPCRemoteProxy> XPCClient::remoteProxy() {
    return remoteProxyWithErrorHandler(
        // A peer that is not connected (no extension running) is not an error of ours.
        [](const XPCError& error) { XPCLogWarn("Failed to request remoteProxy: " + error.description()); });
}

void XPCClient::disconnect() {
    std::shared_ptr<XPCConnection> taken;
    {
        std::lock_guard guard(lock_);
        // Taken out under the lock but ended outside it. Clearing both handlers before
        // invalidate() keeps a deliberate disconnect from being reported to the delegate.
        taken = std::move(connection_);
    }
    if (!taken) return;
    taken->setInterruptionHandler(nullptr);
    taken->setInvalidationHandler(nullptr);
    taken->invalidate();
}

}  // namespace tessiva::xpc
