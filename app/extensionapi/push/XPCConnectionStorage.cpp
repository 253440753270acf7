/*
 * Keeps the set of extension connections and touches it only on one serial queue, so storing,
 * pushing and forgetting cannot overlap. Callers wait for the queue, except in remove, which only
 * leaves a task there because it is called from a connection's own handlers. A connection leaves
 * the set through those handlers or through invalidateAll.
 */
#include "app/extensionapi/push/XPCConnectionStorage.h"

#include <vector>

#include "app/extensionapi/contract/ExtensionApiContract.h"

namespace tessiva::app::extensionapi {

namespace contract = tessiva::extensionapi;

XPCConnectionStorageImpl::XPCConnectionStorageImpl(std::shared_ptr<runtime::Clock> clock)
    : workQueue_("XPCConnectionStorageWorkQueue", std::move(clock)) {}

// Callers pass work that captures their locals by reference, so this must not return before the
// work has run.
void XPCConnectionStorageImpl::onQueue(const std::function<void()>& work) {
    if (workQueue_.isCurrent()) {
        work();
    } else {
        workQueue_.sync(work);
    }
}

void XPCConnectionStorageImpl::store(const std::shared_ptr<xpc::XPCConnection>& connection,
                                     std::shared_ptr<xpc::XPCSelectorTable> exportedObject) {
    onQueue([&] {
        // The connection is configured before it enters the set, so the push loop never meets one
        // that is half set up.
        connection->setExportedObject(std::move(exportedObject));
        connection->setExportedInterface(contract::mainAppApiInterface());
        connection->setRemoteObjectInterface(contract::safariPopupApiInterface());
        // The handlers hold the storage weakly: the connection must not keep it alive.
        std::weak_ptr<XPCConnectionStorageImpl> weakSelf = weak_from_this();
        // The connection owns its handlers; a strong pointer to it inside them would be a cycle
        // that never frees it.
        std::weak_ptr<xpc::XPCConnection> weakConnection = connection;
        auto forget = [weakSelf, weakConnection] {
            auto self = weakSelf.lock();
            auto held = weakConnection.lock();
            if (self && held) self->remove(held);
        };
        connection->setInterruptionHandler(forget);
        connection->setInvalidationHandler(forget);
        connections_.insert(connection);
    });
}

void XPCConnectionStorageImpl::forEachRemoteProxy(const std::function<void(SafariPopupApiProxy&)>& body) {
    onQueue([&] {
        // Looping over a copy keeps the iterators valid whatever happens to the set, and holds
        // each connection until the loop ends.
        const std::vector<std::shared_ptr<xpc::XPCConnection>> snapshot(connections_.begin(), connections_.end());
        for (const auto& connection : snapshot) {
            const auto remote = connection->remoteObjectInterface();
            if (!remote || remote->name() != contract::safariPopupApi::kInterfaceName) continue;
            SafariPopupApiProxy proxy(connection->remoteObjectProxy());
            body(proxy);
        }
    });
}

void XPCConnectionStorageImpl::invalidateAll() {
    onQueue([&] {
        // The set is emptied before any connection is invalidated, so a removal queued by a
        // handler later finds nothing to erase. The clear is needed because a moved-from set has
        // unspecified contents.
        auto all = std::move(connections_);
        connections_.clear();
        for (const auto& connection : all) connection->invalidate();
    });
}

void XPCConnectionStorageImpl::remove(const std::shared_ptr<xpc::XPCConnection>& connection) {
    std::weak_ptr<XPCConnectionStorageImpl> weakSelf = weak_from_this();
    workQueue_.async([weakSelf, connection] {
        connection->setExportedObject(nullptr);
        // Erasing a connection that is already gone does nothing, so an interruption followed by
        // an invalidation is harmless.
        if (auto self = weakSelf.lock()) self->connections_.erase(connection);
    });
}

size_t XPCConnectionStorageImpl::count() {
    size_t result = 0;
    onQueue([&] { result = connections_.size(); });
    return result;
}

}  // namespace tessiva::app::extensionapi
