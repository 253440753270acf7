#pragma once

#include <memory>
#include <optional>
#include <string>

#include "xpc/XPCConnection.h"
#include "xpc/XPCEndpoint.h"

namespace tessiva::xpc {

class XPCListener;

// What a listener asks of the object that serves its connections.
class XPCListenerDelegateProtocol {
public:
    virtual ~XPCListenerDelegateProtocol() = default;
    // Sets the exported object and interface (and whatever else) on an admitted connection.
    virtual void configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& listener) = 0;
    // The requirement demanded of this listener's peers; nothing for the default one.
    virtual std::optional<std::string> codeSigningRequirementForListener(XPCListener& /*listener*/) {
        return std::nullopt;
    }
    virtual std::string description() const { return "<XPCListenerDelegate>"; }
};

// Listens on a socket in the runtime folder and admits only the product's programs:
// each peer is checked before its delegate sees the connection.
class XPCListener : public std::enable_shared_from_this<XPCListener> {
public:
    // A named service "<runtime>/<name>.sock", held only while "<name>.lock" is ours.
    static std::shared_ptr<XPCListener> initWithName(const std::string& name,
                                                     std::shared_ptr<XPCListenerDelegateProtocol> delegate);
    // Anonymous: a random socket name, reached through `endpoint()`. Not anonymous: the
    // service of this program, named by its bundle identifier.
    static std::shared_ptr<XPCListener> initWithDelegate(std::shared_ptr<XPCListenerDelegateProtocol> delegate,
                                                         bool isAnonymous);

    ~XPCListener();
    XPCListener(const XPCListener&) = delete;
    XPCListener& operator=(const XPCListener&) = delete;

    // Starts accepting. False when the socket cannot be had (for a named service:
    // another live process holds the name).
    bool resume();
    void invalidate();
    // Where clients reach this listener; nothing before `resume` succeeded.
    std::optional<XPCEndpoint> endpoint() const;
    const std::string& name() const;

    // The admission of one accepted connection (exposed for the listener's own accept loop).
    bool shouldAcceptNewConnection(const std::shared_ptr<XPCConnection>& connection);

    struct Impl;

private:
    XPCListener(std::string name, bool anonymous, std::shared_ptr<XPCListenerDelegateProtocol> delegate);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tessiva::xpc
