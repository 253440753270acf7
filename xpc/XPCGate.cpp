/*
 * Keeps a registry from protocol ids to provider endpoints and can probe whether such a registry
 * answers. configureConnection wraps an accepted connection in a handler, whose selector table
 * turns incoming messages into setEndpoint or endpointForProtocol calls. Registrations stay in the
 * handler that received them, while a lookup climbs to the gate, which searches its handlers and
 * answers through the completion. When a connection ends, its handler leaves the list and its
 * registrations go with it. A lookup takes a handler's lock while holding the gate's, so code
 * holding a handler's lock must not call into the gate.
 */
#include "xpc/XPCGate.h"

#include <algorithm>
#include <mutex>
#include <condition_variable>

#include "xpc/XPCGateProtocol.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {

std::shared_ptr<XPCGateHandler> XPCGateHandler::create(std::weak_ptr<XPCGateHandlerDelegate> delegate,
                                                       std::shared_ptr<XPCConnection> connection) {
    auto handler = std::shared_ptr<XPCGateHandler>(new XPCGateHandler(std::move(delegate), connection));
    // The connection keeps its handler as exported object until it ends.
    auto table = std::make_shared<XPCSelectorTable>();
    // A registration has no reply channel, so bad input is logged and dropped and the map stays as
    // it was.
    table->onMessage(kSetEndpointSelector, [handler](const std::string& payload) {
        wire::SetEndpointRequest request;
        if (!request.ParseFromString(payload) || request.proto_id().empty()) {
            XPCLogError("Undecodable endpoint registration on " + handler->connection()->description());
            return;
        }
        // An empty optional means removal from here on. fromWire also returns empty for an invalid
        // endpoint, so that case has to return early, or a malformed registration would erase the
        // valid one already stored.
        std::optional<XPCEndpoint> endpoint;
        if (!request.remove()) {
            endpoint = XPCEndpoint::fromWire(request.endpoint());
            if (!endpoint) {
                XPCLogError("Invalid endpoint for protocol " + request.proto_id() + " on " +
                            handler->connection()->description());
                return;
            }
        }
        handler->setEndpoint(endpoint, request.proto_id());
    });
    table->onCall(kEndpointForProtocolSelector, [handler](const std::string& payload, XPCReply reply) {
        wire::EndpointLookupRequest request;
        if (!request.ParseFromString(payload)) {
            reply.fail("Undecodable endpoint request");
            return;
        }
        // The completion holds a copy of the reply, so the gate may run it after this callback has
        // returned.
        handler->endpointForProtocol(request.proto_id(),
                                     [reply](std::optional<XPCEndpoint> endpoint, uint64_t code) {
                                         wire::EndpointLookupReply answer;
                                         // The endpoint field stays unset for an unknown protocol;
                                         // the found flag and the code carry that outcome.
                                         if (endpoint) *answer.mutable_endpoint() = endpoint->toWire();
                                         answer.set_found(endpoint.has_value());
                                         answer.set_code(code);
                                         reply(answer.SerializeAsString());
                                     });
    });
    connection->setExportedObject(std::move(table));
    connection->setExportedInterface(gateInterface());
    return handler;
}

// Returns a copy made under the lock, because this connection may replace or erase the entry while
// the gate is searching on behalf of another one.
std::optional<XPCEndpoint> XPCGateHandler::endpoint(const std::string& protoId) {
    std::lock_guard guard(lock_);
    const auto found = endpoints_.find(protoId);
    if (found == endpoints_.end()) return std::nullopt;
    return found->second;
}

void XPCGateHandler::setEndpoint(const std::optional<XPCEndpoint>& endpoint, const std::string& protoId) {
    std::lock_guard guard(lock_);
    if (endpoint) {
        // One protocol has at most one entry per connection: registering an id twice leaves the
        // second endpoint, and removing an id that is absent changes nothing.
        endpoints_.insert_or_assign(protoId, *endpoint);
    } else {
        endpoints_.erase(protoId);
    }
    XPCLogInfo("Set endpoint " + (endpoint ? endpoint->description() : std::string("(null)")) + " for protocol " +
               protoId);
}

void XPCGateHandler::endpointForProtocol(const std::string& protoId, EndpointCompletion completion) {
    auto delegate = delegate_.lock();
    // Without its gate the lookup goes nowhere; the reply object answers the caller
    // with an error when it is dropped.
    if (delegate) delegate->endpointForProtocol(protoId, std::move(completion));
}

std::shared_ptr<XPCGate> XPCGate::create(std::optional<std::string> codeSigningRequirement) {
    return std::shared_ptr<XPCGate>(new XPCGate(std::move(codeSigningRequirement)));
}

void XPCGate::addHandler(const std::shared_ptr<XPCGateHandler>& handler) {
    std::lock_guard guard(lock_);
    // Appending keeps the list ordered from oldest to newest, which the reverse search in
    // endpointForProtocol relies on.
    handlers_.push_back(handler);
}

void XPCGate::removeHandler(const XPCGateHandler* handler) {
    std::lock_guard guard(lock_);
    // The pointer is compared and never dereferenced, and an address that is not in the list
    // leaves it unchanged.
    std::erase_if(handlers_, [handler](const auto& each) { return each.get() == handler; });
}

void XPCGate::configureConnection(const std::shared_ptr<XPCConnection>& connection, XPCListener& /*listener*/) {
    auto handler = XPCGateHandler::create(std::static_pointer_cast<XPCGateHandlerDelegate>(shared_from_this()),
                                          connection);
    // The gate owns the handler, the handler owns the connection, and the connection stores these
    // callbacks. Strong captures would close that loop and keep all of them alive.
    std::weak_ptr<XPCGate> weakGate = shared_from_this();
    std::weak_ptr<XPCConnection> weakConnection = connection;
    const XPCGateHandler* key = handler.get();
    connection->setInterruptionHandler([weakGate, weakConnection, key] {
        auto ended = weakConnection.lock();
        XPCLogInfo("Connection was interrupted: " + (ended ? ended->description() : std::string("(null)")));
        if (auto gate = weakGate.lock()) gate->removeHandler(key);
    });
    connection->setInvalidationHandler([weakGate, weakConnection, key] {
        auto ended = weakConnection.lock();
        XPCLogInfo("Connection was invalidated: " + (ended ? ended->description() : std::string("(null)")));
        if (auto gate = weakGate.lock()) gate->removeHandler(key);
    });
    addHandler(handler);
}

std::optional<std::string> XPCGate::codeSigningRequirementForListener(XPCListener& /*listener*/) { return csreq_; }

void XPCGate::endpointForProtocol(const std::string& protoId, EndpointCompletion completion) {
    std::optional<XPCEndpoint> found;
    {
        std::lock_guard guard(lock_);
        // Walks from the newest handler and stops at the first hit. If A and then B connected and
        // both registered "p", B's endpoint is returned; once B is removed, A's becomes visible
        // again.
        for (auto it = handlers_.rbegin(); it != handlers_.rend() && !found; ++it) found = (*it)->endpoint(protoId);
    }
    XPCLogInfo("Found endpoint " + (found ? found->description() : std::string("(null)")) + " for protocol " + protoId);
    // The completion runs after the lock is released, since it is the caller's code and could lead
    // back into the gate, for example to add or remove a handler.
    if (found) {
        completion(found, kGateFound);
    } else {
        completion(std::nullopt, kGateNotFound);
    }
}

bool XPCGate::pingGate(const std::string& serviceName, runtime::Clock::Duration timeout,
                       std::shared_ptr<runtime::Clock> clock) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        bool answered = false;
        // The first outcome wins. If the reply arrives and the connection then breaks, the result
        // stays true.
        void finish(bool answer) {
            std::lock_guard guard(mutex);
            if (done) return;
            done = true;
            answered = answer;
            changed.notify_all();
        }
    };
    // Shared with every callback, because one of them may still run after this function has
    // returned.
    auto wait = std::make_shared<Wait>();
    auto connection = XPCConnection::toService(serviceName, XPCConnectionOptions::machService);
    connection->setRemoteObjectInterface(gateInterface());
    // Both handlers are in place before resume, so a connection that fails at once still ends the
    // wait.
    connection->setInterruptionHandler([wait] {
        XPCLogDebug("Checking XPCGate connection interrupted");
        wait->finish(false);
    });
    connection->setInvalidationHandler([wait] {
        XPCLogDebug("Checking XPCGate connection invalidated");
        wait->finish(false);
    });
    connection->resume();
    // A failed call ends the wait at once instead of at the time-out.
    auto proxy = connection->remoteObjectProxyWithErrorHandler([wait](const XPCError&) { wait->finish(false); });
    auto timer = clock->schedule(timeout, [wait] {
        {
            // The guard must be gone before finish is called, as finish locks the same
            // non-recursive mutex. The check merely avoids logging a time-out that no longer
            // matters; finish tests done again.
            std::lock_guard guard(wait->mutex);
            if (wait->done) return;
        }
        XPCLogError("Timed out to checking XPCGate");
        wait->finish(false);
    });
    // The content of the answer is ignored: a gate that knows no such protocol has still answered,
    // so the ping succeeds.
    requestEndpoint(*proxy, "dummy_protocol",
                    [wait](std::optional<XPCEndpoint>, uint64_t) { wait->finish(true); });
    bool answered;
    {
        std::unique_lock lock(wait->mutex);
        // The predicate also covers an outcome recorded before the wait began, whose notification
        // nobody received.
        wait->changed.wait(lock, [&] { return wait->done; });
        answered = wait->answered;
    }
    timer->cancel();
    // Cleared first so that the deliberate invalidate below does not run the handlers and log an
    // ended connection.
    connection->setInterruptionHandler(nullptr);
    connection->setInvalidationHandler(nullptr);
    connection->invalidate();
    return answered;
}

}  // namespace tessiva::xpc
