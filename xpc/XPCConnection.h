#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "xpc/PeerProcess.h"
#include "xpc/XPCEndpoint.h"
#include "xpc/XPCInterface.h"

namespace tessiva::xpc {

class XPCRemoteProxy;

// Options of a connection to a named service.
struct XPCConnectionOptions {
    static constexpr uint64_t privileged = 1;  // kept for callers; has no effect here
    static constexpr uint64_t machService = 2;
};

// One end of a stream between two of the product's programs. Both ends may export an
// object (a selector table with its interface) and call the other's.
//
// An established connection that breaks is interrupted; a connection that cannot be
// made, whose peer is refused, or that is invalidated explicitly is invalidated. Either
// way it is over: every pending call fails exactly once, the handler runs once on the
// connection's own strand, and later messages fail at once.
class XPCConnection : public std::enable_shared_from_this<XPCConnection> {
public:
    using Handler = std::function<void()>;
    using ErrorHandler = std::function<void(const XPCError&)>;
    using ReplyHandler = std::function<void(const std::string& payload)>;

    // A client of the named service "<runtime>/<name>.sock".
    static std::shared_ptr<XPCConnection> toService(const std::string& name, uint64_t options);
    // A client of an anonymous listener.
    static std::shared_ptr<XPCConnection> toEndpoint(const XPCEndpoint& endpoint);
    // The server end of an accepted socket (the listener's business); takes `fd`.
    static std::shared_ptr<XPCConnection> accepted(int fd, const std::string& listenerName);

    ~XPCConnection();
    XPCConnection(const XPCConnection&) = delete;
    XPCConnection& operator=(const XPCConnection&) = delete;

    void setExportedInterface(std::shared_ptr<const XPCInterface> interface);
    void setExportedObject(std::shared_ptr<XPCSelectorTable> object);
    void setRemoteObjectInterface(std::shared_ptr<const XPCInterface> interface);
    std::shared_ptr<const XPCInterface> exportedInterface() const;
    std::shared_ptr<XPCSelectorTable> exportedObject() const;
    std::shared_ptr<const XPCInterface> remoteObjectInterface() const;

    void setInterruptionHandler(Handler handler);
    void setInvalidationHandler(Handler handler);
    Handler interruptionHandler() const;
    Handler invalidationHandler() const;

    // What a client demands of the server it reaches (checked before the first message).
    void setServerRequirement(std::string requirement);

    // Starts the connection: a client connects and checks the server first.
    void resume();
    void invalidate();

    std::shared_ptr<XPCRemoteProxy> remoteObjectProxyWithErrorHandler(ErrorHandler handler);
    std::shared_ptr<XPCRemoteProxy> remoteObjectProxy();

    // The peer process (known once a client has connected, or from the start on the
    // server side).
    const PeerProcess& peerProcess() const { return peer_; }
    pid_t processIdentifier() const { return peerPid_.load(); }
    std::string description() const;

    // Used by the proxies.
    void sendCall(const std::string& selector, const std::string& payload, ReplyHandler reply,
                  ErrorHandler onError);
    void sendMessage(const std::string& selector, const std::string& payload, ErrorHandler onError);

    struct Impl;

private:
    friend class ConnectionIo;
    enum class Target { service, endpoint, accepted };
    XPCConnection(Target target, std::string name);

    bool connectAndCheckServer();
    void end(bool interrupted, const std::string& why);

    std::shared_ptr<Impl> impl_;
    const Target target_;
    const std::string name_;
    const uint64_t serial_;
    XPCEndpoint endpoint_;
    PeerProcess peer_;
    std::atomic<pid_t> peerPid_{0};
};

// The other side's object as seen through a connection: each call gets its reply or,
// instead, one call of the error handler.
class XPCRemoteProxy {
public:
    XPCRemoteProxy(std::shared_ptr<XPCConnection> connection, XPCConnection::ErrorHandler onError)
        : connection_(std::move(connection)), onError_(std::move(onError)) {}

    void call(const std::string& selector, const std::string& payload, XPCConnection::ReplyHandler reply) {
        connection_->sendCall(selector, payload, std::move(reply), onError_);
    }
    void send(const std::string& selector, const std::string& payload) {
        connection_->sendMessage(selector, payload, onError_);
    }
    XPCConnection& connection() const { return *connection_; }
    // The same remote object with another error handler.
    std::shared_ptr<XPCRemoteProxy> withErrorHandler(XPCConnection::ErrorHandler onError) const {
        return std::make_shared<XPCRemoteProxy>(connection_, std::move(onError));
    }

private:
    std::shared_ptr<XPCConnection> connection_;
    XPCConnection::ErrorHandler onError_;
};

}  // namespace tessiva::xpc
