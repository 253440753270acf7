#pragma once

#include <functional>
#include <memory>
#include <set>

#include "app/extensionapi/push/SafariPopupApiProxy.h"
#include "platform/runtime/SerialQueue.h"
#include "xpc/XPCConnection.h"

namespace tessiva::app::extensionapi {

// Every live connection from an extension process, configured for the extension API.
class XPCConnectionStorage {
public:
    virtual ~XPCConnectionStorage() = default;
    // Configures the connection (interfaces, exported object, handlers) and keeps it
    // until it is interrupted or invalidated.
    virtual void store(const std::shared_ptr<xpc::XPCConnection>& connection,
                       std::shared_ptr<xpc::XPCSelectorTable> exportedObject) = 0;
    // Calls `body` once per stored connection that speaks the extension's API, on the
    // storage's queue: `body` must not call the storage again.
    virtual void forEachRemoteProxy(const std::function<void(SafariPopupApiProxy&)>& body) = 0;
    // Invalidates every stored connection and forgets them; new ones are accepted after.
    virtual void invalidateAll() = 0;
};

class XPCConnectionStorageImpl final : public XPCConnectionStorage,
                                       public std::enable_shared_from_this<XPCConnectionStorageImpl> {
public:
    explicit XPCConnectionStorageImpl(std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    void store(const std::shared_ptr<xpc::XPCConnection>& connection,
               std::shared_ptr<xpc::XPCSelectorTable> exportedObject) override;
    void forEachRemoteProxy(const std::function<void(SafariPopupApiProxy&)>& body) override;
    void invalidateAll() override;
    // From the connection's handlers: forgets it (and its exported object) later, on the queue.
    void remove(const std::shared_ptr<xpc::XPCConnection>& connection);

    // How many connections are kept (read on the queue).
    size_t count();

private:
    // Runs on the queue; inline when already there, so no path waits on itself.
    void onQueue(const std::function<void()>& work);

    runtime::SerialQueue workQueue_;
    std::set<std::shared_ptr<xpc::XPCConnection>> connections_;
};

}  // namespace tessiva::app::extensionapi
