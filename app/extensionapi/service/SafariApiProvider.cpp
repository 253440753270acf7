/*
 * Serves the extension API over XPC and pushes state to the connected extensions. Starting
 * registers a handler at the gate and subscribes to log level and protection changes; each
 * admitted connection then goes to the shared storage with the exported API, and the observers
 * push through the proxies kept there. The work queue guards the started state, so starting,
 * stopping and configuring connections cannot interleave. The gate's handler and the observers
 * hold weak references, so none of them keeps the provider, the storage or the service alive.
 */
#include "app/extensionapi/service/SafariApiProvider.h"

#include "app/extensionapi/contract/ExtensionApiContract.h"
#include "app/extensionapi/service/MainAppApiExport.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::extensionapi {

namespace contract = tessiva::extensionapi;

namespace {

// What the gate's provider holds: the provider weakly, so a started provider can still
// be let go (and stops then).
class WeakHandler final : public xpc::XPCHandlerProtocol {
public:
    explicit WeakHandler(std::weak_ptr<SafariApiProvider> provider) : provider_(std::move(provider)) {}

    void configureConnection(const std::shared_ptr<xpc::XPCConnection>& connection, const std::string&) override {
        // Once the provider is gone the connection is left unconfigured.
        if (auto provider = provider_.lock()) provider->configureConnection(connection);
    }
    std::optional<std::string> codeSigningRequirementForProtocol(const std::string&) override {
        return SafariApiProvider::codeSigningRequirement();
    }

private:
    std::weak_ptr<SafariApiProvider> provider_;
};

}  // namespace

std::shared_ptr<SafariApiProvider> SafariApiProvider::create(std::shared_ptr<XPCConnectionStorage> proxyStorage,
                                                             std::shared_ptr<MainAppApiService> service,
                                                             Environment environment) {
    // The constructor is private, which rules out make_shared. Ownership by a shared_ptr is
    // required, since starting calls weak_from_this().
    return std::shared_ptr<SafariApiProvider>(
        new SafariApiProvider(std::move(proxyStorage), std::move(service), std::move(environment)));
}

SafariApiProvider::SafariApiProvider(std::shared_ptr<XPCConnectionStorage> proxyStorage,
                                     std::shared_ptr<MainAppApiService> service, Environment environment)
    : env_(std::move(environment)),
      workQueue_("ExtensionSafariApiWorkQueue", env_.clock ? env_.clock : runtime::Clock::system()),
      proxyStorage_(std::move(proxyStorage)),
      service_(std::move(service)) {
    if (env_.gate.empty()) env_.gate = contract::gateServiceName();
    // The work queue was built in the initialiser list, before this default, which is why the same
    // fallback is written there as well.
    if (!env_.clock) env_.clock = runtime::Clock::system();
    if (!env_.executor) env_.executor = runtime::poolExecutor();
}

// The last reference may be dropped on the work queue itself, for example by the handler's
// temporary lock; onQueue then runs the stop directly.
SafariApiProvider::~SafariApiProvider() { onQueue([this] { stopOnQueue(); }); }

// Waiting on a serial queue from within it would never end, so work already on the queue runs in
// place. Either way the work has finished on return, which lets callers capture locals by
// reference.
void SafariApiProvider::onQueue(const std::function<void()>& work) {
    if (workQueue_.isCurrent()) {
        work();
    } else {
        workQueue_.sync(work);
    }
}

std::string SafariApiProvider::codeSigningRequirement() { return contract::peerRequirement(); }

void SafariApiProvider::start() { onQueue([this] { startOnQueue(); }); }

void SafariApiProvider::stop() { onQueue([this] { stopOnQueue(); }); }

bool SafariApiProvider::isStarted() {
    bool started = false;
    onQueue([&] { started = !isStopped_; });
    return started;
}

void SafariApiProvider::startOnQueue() {
    if (!isStopped_) return;
    std::map<std::string, std::shared_ptr<xpc::XPCHandlerProtocol>> handlers{
        {std::string(contract::kSafariApiProtocolId), std::make_shared<WeakHandler>(weak_from_this())}};
    protocolProvider_ = xpc::XPCProtocolProvider::create(env_.gate, false, handlers, env_.clock);
    protocolProvider_->connectToGate();
    std::weak_ptr<XPCConnectionStorage> storage = proxyStorage_;
    logLevelObserve_ = observeLogLevel([storage](LogLevel) {
        auto held = storage.lock();
        if (!held) return;
        // Reads the logger's present level instead of the argument, so the extensions get the
        // value in force when the push runs.
        const auto level = static_cast<int64_t>(Logger::shared().logLevel());
        held->forEachRemoteProxy([level](SafariPopupApiProxy& proxy) { proxy.setLogLevel(level); });
    });
    // The extensions' toolbars show the switch: the new state goes out before any
    // extension asks again, so no toolbar check answers with the previous one.
    std::weak_ptr<MainAppApiService> service = service_;
    auto& center = NotificationCenter::defaultCenter();
    protectionObserve_ = ObserverRegistration(
        center, center.addObserver(std::string(rawValue(AppEvent::protectionStatusChanged)),
                                   [storage, service](const Notification&) {
                                       auto held = storage.lock();
                                       auto api = service.lock();
                                       if (!held || !api) return;
                                       // The state is read once, so every extension receives the
                                       // same snapshot.
                                       const EBAAppState state = api->appState();
                                       held->forEachRemoteProxy(
                                           [&state](SafariPopupApiProxy& proxy) { proxy.appStateChanged(state); });
                                   }));
    // Set last. A connection that arrives from another thread meanwhile waits for the queue in
    // configureConnection and finds the provider started.
    isStopped_ = false;
    LogDebug("Started");
}

void SafariApiProvider::stopOnQueue() {
    if (isStopped_) return;
    LogDebug("Stopping");
    // The observers go first, so that no new push begins while the connections are being taken
    // down.
    logLevelObserve_.reset();
    protectionObserve_ = ObserverRegistration();
    // Set before the gate is left, so a connection configured from here on is refused instead of
    // being stored.
    isStopped_ = true;
    if (protocolProvider_) {
        protocolProvider_->disconnect();
        protocolProvider_.reset();
    }
    // Comes after the refusal is in force; otherwise a connection stored later would outlive the
    // stop.
    proxyStorage_->invalidateAll();
}

void SafariApiProvider::configureConnection(const std::shared_ptr<xpc::XPCConnection>& connection) {
    onQueue([&] {
        // Tested on the queue, so a stop cannot slip in between this check and the storing.
        if (isStopped_) return;
        proxyStorage_->store(connection, makeMainAppApiExport(service_, env_.executor));
    });
}

std::optional<xpc::XPCEndpoint> SafariApiProvider::endpoint() {
    std::optional<xpc::XPCEndpoint> result;
    onQueue([&] {
        // The protocol provider exists from start to stop; outside that time the answer stays
        // empty.
        if (protocolProvider_) result = protocolProvider_->endpointOf(std::string(contract::kSafariApiProtocolId));
    });
    return result;
}

}  // namespace tessiva::app::extensionapi
