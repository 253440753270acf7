#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/extensionapi/service/MainAppApiService.h"
#include "app/extensionapi/push/XPCConnectionStorage.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"
#include "shared/logger/LogLevelObservation.h"
#include "xpc/XPCProtocolProvider.h"

namespace tessiva::app::extensionapi {

// What the application delegate starts once the login item is registered.
class SafariApiHandler {
public:
    virtual ~SafariApiHandler() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
};

// The main application's server of the extension API. Started, it keeps the API
// registered at the login helper's gate (again after the gate goes away), configures
// every extension connection the listener admits, and pushes each change of the log
// level and each change of the protection switch (the application state) to every
// connected extension. Stopped, new connections are refused, the
// registration leaves the gate and the connections are invalidated.
//
// start, stop and the configuration of connections run on "ExtensionSafariApiWorkQueue";
// the operations run as tasks on the pool.
class SafariApiProvider final : public SafariApiHandler,
                                public std::enable_shared_from_this<SafariApiProvider> {
public:
    struct Environment {
        // The gate's service name; the login helper's by default.
        std::string gate;
        std::shared_ptr<runtime::Clock> clock;  // the system clock when empty
        runtime::Executor executor;             // the worker pool when empty
    };

    static std::shared_ptr<SafariApiProvider> create(std::shared_ptr<XPCConnectionStorage> proxyStorage,
                                                     std::shared_ptr<MainAppApiService> service,
                                                     Environment environment = {});
    // Stops when started.
    ~SafariApiProvider() override;
    SafariApiProvider(const SafariApiProvider&) = delete;
    SafariApiProvider& operator=(const SafariApiProvider&) = delete;

    // Both enter the work queue and wait; calling them again in the same state does nothing.
    void start() override;
    void stop() override;
    bool isStarted();

    // The listener's side: on the work queue, hands an admitted connection to the storage
    // with the API's exported object, unless stopped (the connection is then refused).
    void configureConnection(const std::shared_ptr<xpc::XPCConnection>& connection);
    // Every extension process must carry the product team's signature.
    static std::string codeSigningRequirement();

    // Where the API is served while started (for tests and diagnostics).
    std::optional<xpc::XPCEndpoint> endpoint();

private:
    SafariApiProvider(std::shared_ptr<XPCConnectionStorage> proxyStorage, std::shared_ptr<MainAppApiService> service,
                      Environment environment);
    void onQueue(const std::function<void()>& work);
    void startOnQueue();
    void stopOnQueue();

    Environment env_;
    runtime::SerialQueue workQueue_;
    std::unique_ptr<LogLevelObservation> logLevelObserve_;
    ObserverRegistration protectionObserve_;
    bool isStopped_ = true;
    std::shared_ptr<xpc::XPCProtocolProvider> protocolProvider_;
    std::shared_ptr<XPCConnectionStorage> proxyStorage_;
    std::shared_ptr<MainAppApiService> service_;
};

}  // namespace tessiva::app::extensionapi
