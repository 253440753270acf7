/*
 * Finds a protocol's provider through the gate and then talks to it over a direct connection.
 * ensureRemoteProxy reuses the current service client while it yields a proxy; otherwise
 * connectToService sends a lookup, blocks until a reply, an error or the time-out, and installs a
 * client for the endpoint it got. Both clients call back into configureConnection, which tells
 * them apart by address. The service client is shared between threads under serviceMutex_, whereas
 * the gate client is set once in create.
 */
#include "xpc/XPCGateClient.h"

#include <condition_variable>

#include "shared/logger/Logger.h"
#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {

namespace {
constexpr auto kLookupTimeout = std::chrono::seconds(3);
}

std::shared_ptr<XPCGateClient> XPCGateClient::create(const std::string& gate, bool privileged,
                                                     const std::string& protocolId,
                                                     std::weak_ptr<XPCGateClientDelegate> delegate,
                                                     std::shared_ptr<runtime::Clock> clock) {
    auto client = std::shared_ptr<XPCGateClient>(new XPCGateClient(protocolId, std::move(delegate), std::move(clock)));
    const uint64_t options =
        XPCConnectionOptions::machService | (privileged ? XPCConnectionOptions::privileged : uint64_t{0});
    // Set after construction because the client passes itself as delegate, which needs an owning
    // shared_ptr to exist already.
    client->gateXPCClient_ =
        XPCClient::clientWithServiceName(gate, options, std::static_pointer_cast<XPCClientDelegate>(client));
    return client;
}

XPCGateClient::~XPCGateClient() { disconnect(); }

std::shared_ptr<XPCRemoteProxy> XPCGateClient::ensureRemoteProxy() {
    std::shared_ptr<XPCClient> service;
    {
        // The pointer is copied and the lock released before use, because connectToService locks
        // the same non-recursive mutex further down.
        std::lock_guard guard(serviceMutex_);
        service = serviceXPCClient_;
    }
    if (service) {
        if (auto proxy = service->remoteProxy()) return proxy;
    }
    auto proxy = connectToService();
    if (!proxy) XPCLogInfo("Service connection is invalid");
    return proxy;
}

std::shared_ptr<XPCRemoteProxy> XPCGateClient::connectToService() {
    XPCLogDebug(Logger::traceMessage(86));
    struct Lookup {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::optional<XPCEndpoint> endpoint;
        // Keeps this value when an error or the time-out ends the wait, so the log then shows err
        // = 1 although no reply came.
        uint64_t code = 1;
        void release() {
            std::lock_guard guard(mutex);
            released = true;
            changed.notify_all();
        }
    };
    // Shared with the callbacks, since a late reply or error may arrive after this function has
    // returned.
    auto lookup = std::make_shared<Lookup>();
    auto gate = gateXPCClient_->remoteProxyWithErrorHandler([lookup](const XPCError& error) {
        XPCLogError("Error while performing XPC request: " + error.description());
        lookup->release();
    });
    if (!gate) {
        XPCLogError("Nil gate");
        return nullptr;
    }
    // The wait starts before the request leaves, so a fast clock cannot skip it.
    auto timeout = clock_->schedule(kLookupTimeout, [lookup] {
        std::lock_guard guard(lookup->mutex);
        if (lookup->released) return;
        XPCLogInfo("Failed to request endpoint: timeout");
        lookup->released = true;
        lookup->changed.notify_all();
    });
    requestEndpoint(*gate, remoteProtocolId_, [lookup](std::optional<XPCEndpoint> endpoint, uint64_t code) {
        // Stores the result and the flag under one lock, so the waiter cannot wake to a released
        // lookup with a half-written answer.
        std::lock_guard guard(lookup->mutex);
        lookup->endpoint = std::move(endpoint);
        lookup->code = code;
        lookup->released = true;
        lookup->changed.notify_all();
    });
    std::optional<XPCEndpoint> endpoint;
    uint64_t code;
    {
        std::unique_lock lock(lookup->mutex);
        lookup->changed.wait(lock, [&] { return lookup->released; });
        // Copied under the lock because a late reply may still write to the lookup.
        endpoint = lookup->endpoint;
        code = lookup->code;
    }
    timeout->cancel();
    // An unknown protocol, a failed request and a time-out all end here, and the existing service
    // client stays in place.
    if (!endpoint) {
        XPCLogInfo("Failed to request endpoint: err = " + std::to_string(code));
        return nullptr;
    }
    auto service = XPCClient::clientWithEndpoint(*endpoint, std::static_pointer_cast<XPCClientDelegate>(shared_from_this()));
    std::shared_ptr<XPCClient> previous;
    {
        std::lock_guard guard(serviceMutex_);
        // Only the swap happens under the lock; the replaced client is disconnected after it is
        // released, so other threads do not wait for that.
        previous = std::exchange(serviceXPCClient_, service);
    }
    if (previous) previous->disconnect();
    return service->remoteProxy();
}

void XPCGateClient::configureConnection(XPCConnection& connection, XPCClient& client) {
    if (&client == gateXPCClient_.get()) {
        connection.setRemoteObjectInterface(gateInterface());
        return;
    }
    // Every client other than the gate's is a provider connection. If the delegate is gone, that
    // connection gets no interface from here.
    if (auto delegate = delegate_.lock()) delegate->configureServiceConnection(connection);
}

void XPCGateClient::endpointDisconnect() {
    XPCLogDebug(Logger::traceMessage(73));
    std::shared_ptr<XPCClient> service;
    {
        std::lock_guard guard(serviceMutex_);
        service = serviceXPCClient_;
    }
    // The client stays stored, so the next ensureRemoteProxy asks it first and does a new lookup
    // if it gives no proxy.
    if (service) service->disconnect();
}

void XPCGateClient::disconnect() {
    XPCLogDebug(Logger::traceMessage(79));
    endpointDisconnect();
    // The destructor also comes through here, so the gate client may still be null if create did
    // not get as far as setting it.
    if (gateXPCClient_) gateXPCClient_->disconnect();
}

}  // namespace tessiva::xpc
