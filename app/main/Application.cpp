/*
 * Assembles the running program and drives it on the front end's loop. create() builds it in one
 * pass: the pipeline, the web UI services and their ports, the Safari API provider, the crash
 * helper and last the delegate that receives launch, wake, quit and URL events. run() queues the
 * launch and enters the loop. Requests such as handOver() and requestTermination() are posted to
 * that loop, so the delegate and the state of the script calls are handled there in turn. Script
 * calls start once the delegate reports that it is running.
 */
#include "app/main/Application.h"

#include <pwd.h>
#include <future>
#include <thread>
#include <unistd.h>

#include <asio/post.hpp>

#include "app/core/backend/BackendRequestModel.h"
#include "app/core/backend/BackendResponse.h"
#include "app/core/info/ApplicationId.h"
#include "app/core/logsetup/AppLogConfig.h"
#include "app/core/logsetup/MetricKitLog.h"
#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/extensionapi/service/SafariApiAssembly.h"
#include "app/extensionapi/service/SiteReportLinks.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "app/settingsexchange/migration/VersionedMigration.h"
#include "app/storage/strings/LocalizedStrings.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/support/crash/CrashReportUtilities.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

// Reads the home folder from the user database, so a changed HOME variable has no influence. The
// entry points into storage owned by the C library, and the returned path is a copy of it. An
// empty path means that there is no entry or no folder in it.
std::filesystem::path passwordDatabaseHome() {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return {};
}

// The URL commands' windows, through the services' window port.
class AppWindowsUrlTarget final : public WebViewAppsController {
public:
    explicit AppWindowsUrlTarget(std::shared_ptr<services::AppWindows> windows) : windows_(std::move(windows)) {}
    void showSettings() override { windows_->show(webui::ModuleId::settings); }
    void showOnboarding() override { windows_->show(webui::ModuleId::onboarding); }

private:
    std::shared_ptr<services::AppWindows> windows_;
};

// The theme setting applied to the program's windows, on the main thread.
class ShellAppearance final : public ApplicationAppearance {
public:
    ShellAppearance(std::shared_ptr<DelegateShell> shell, runtime::Executor main)
        : shell_(std::move(shell)), main_(std::move(main)) {}
    void setAppearance(std::optional<Theme> appearance) override {
        // No theme is sent as 0 and a chosen one as its enumerator's number, so the shell's
        // options have to keep the numbering of Theme.
        const int option = appearance ? static_cast<int>(*appearance) : 0;
        // The shell is captured by value, so it stays alive until the posted work has run even if
        // this object is gone by then.
        asio::post(main_, [shell = shell_, option] { shell->applyAppearance(option); });
    }

private:
    std::shared_ptr<DelegateShell> shell_;
    runtime::Executor main_;
};

// Takes the pointer by value: the coroutine's frame then owns a reference and keeps the service
// alive while the start is suspended. startURLFilter() below relies on the same.
runtime::Task<void> startTelemetrySession(std::shared_ptr<TelemetryServiceImpl> telemetry) {
    co_await telemetry->startSession();
}

runtime::Task<void> startURLFilter(std::shared_ptr<URLFilterService> service) { co_await service->start(); }

}  // namespace

// Construction and build() are separate steps because build() calls shared_from_this(), which
// needs an owning shared pointer to exist already.
std::shared_ptr<Application> Application::create(Options options, std::unique_ptr<Frontend> frontend) {
    auto application = std::shared_ptr<Application>(new Application(std::move(options), std::move(frontend)));
    application->build();
    return application;
}

Application::Application(Options options, std::unique_ptr<Frontend> frontend)
    : options_(std::move(options)), frontend_(std::move(frontend)) {}

// Takes things down from the outside in: incoming extension requests stop first, then the front
// end lets go, then the delegate and the services go, and the pipeline they were built on stops
// last. The two null checks matter when build() throws early, since the half-built object is
// destroyed through here as well.
Application::~Application() {
    if (safariApiProvider_) safariApiProvider_->stop();
    frontend_->detach();
    delegate_.reset();
    services_ = {};
    if (pipeline_) pipeline_->stop();
}

// Queues the work even when the caller is already on the main thread, so it runs after the current
// handler has returned and cannot re-enter it.
void Application::onMain(std::function<void()> work) { asio::post(frontend_->loop().executor(), std::move(work)); }

void Application::build() {
    // The pages' bridge and its stubs log through the product log.
    setRpcSchemaLogHook(AppLogConfig::loggerHook());
    BackendConfiguration::configure(productUserAgent());

    PipelineStartup::Options p;
    p.groupFolder = options_.groupFolder;
    p.flmLibrary = options_.flmLibrary;
    p.metadataUrl = options_.metadataUrl;
    p.standardDefaults = options_.standardDefaults;
    p.groupDefaults = options_.groupDefaults;
    p.keychain = options_.keychain;
    p.mainExecutor = frontend_->loop().executor();
    // The locator holds the terminator for the life of the process; the application
    // outlives it, so a plain pointer is enough.
    p.terminator = std::shared_ptr<ApplicationTerminator>(shared_from_this(), this);
    // The program quits at once and ends without destroying its static objects; the
    // update it leaves stays owed to the next start.
    p.endWaitsForUpdate = false;
    // From here on locator() can be used; the steps below depend on it, so nothing that needs a
    // service may move above this line.
    pipeline_ = std::make_unique<PipelineStartup>(std::move(p));

    // Comes before the front end is asked for its windows, status bar and alerts, which go into
    // the shell for the default ports.
    frontend_->prepare(locator());
    services::WebUIShell shell;
    shell.windows = frontend_->appWindows();
    shell.statusBarItemController = frontend_->statusBar();
    shell.alerts = frontend_->alerts();
    shell.hasDisplay = frontend_->hasDisplay();
    made_ = services::makeDefaultWebUIServicePorts(locator(), std::move(shell));
    // A run without a display answers its panels from the headless script.
    if (auto panel = frontend_->filePanel()) made_.ports.filePanelPresenter = panel;
    // Made after the file panel may have been replaced, because the services are built from the
    // ports as they stand at this call.
    services_ = services::makeWebUIServices(locator(), made_.ports);

    // Hides the member function of the same name for the rest of the function, hence the this-> in
    // its own initializer.
    auto& locator = this->locator();
    const auto& env = locator.environment();
    extensionapi::SafariApiPorts api;
    api.protectionService = services_.protectionService;
    api.support = std::make_shared<extensionapi::SupportSiteReportLinks>(made_.support);
    api.telemetry = made_.ports.telemetrySender;
    api.extensionPreferences = made_.ports.extensionPreferences;
    safariApiProvider_ = extensionapi::makeSafariApiProvider(locator, std::move(api));

    CrashReportHelperImpl::Dependencies crash;
    crash.appMetadata = std::make_shared<UserDefaultsNoCrashesDate>(env.standardDefaults);
    crash.appResetService = made_.appReset;
    crash.defaults = env.standardDefaults;
    crash.clock = env.clock;
    auto executor = frontend_->loop().executor();
    crash.mainAsync = [executor](std::function<void()> work) { asio::post(executor, std::move(work)); };
    // Runs the work on the main thread and returns when it has ended. A caller already on that
    // thread runs it in place: if it posted and waited, the loop could not reach the work and the
    // wait would not end. The comparison relies on run() having recorded the main thread. The
    // promise is shared so that it outlives whichever side finishes first.
    crash.mainSync = [this, executor](std::function<void()> work) {
        if (std::this_thread::get_id() == mainThread_) {
            work();
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto ended = done->get_future();
        asio::post(executor, [work = std::move(work), done] {
            work();
            done->set_value();
        });
        ended.wait();
    };
    crash.runReset = [](std::shared_ptr<AppResetService> service, std::function<void(bool)> done) {
        // The reset runs on the pool, so the thread that asks for it is not held up. A failure is
        // logged and passed on as false; done receives true only when the reset ended without an
        // exception.
        runtime::spawn(runtime::poolExecutor(), service->resetApp(false), [done](std::exception_ptr error) {
            if (error) LogError("Reset at start-up failed: " + describeError(error));
            done(!error);
        });
    };
    crash.componentName = localized::crashReporterTitleComponent();
    crash.windowTitle = localized::windowControllerCrashReporter();
    crash.bundlePath = options_.bundle.string();
    crashReportHelper_ = std::make_shared<CrashReportHelperImpl>(std::move(crash));

    frontend_->attach(services_, locator);
    connectSettingReactions();
    // Comes late because its dependencies take the services, the Safari API provider and the crash
    // helper made above.
    delegate_ = AppDelegate::create(delegateDependencies());
    // The front end's callbacks hold the delegate weakly. They do not keep it alive, and an event
    // that arrives after the destructor has reset delegate_ does nothing.
    std::weak_ptr<AppDelegate> weak = delegate_;
    frontend_->setQuitFromMenu([weak] {
        if (auto delegate = weak.lock()) delegate->quitFromMenu();
    });
    frontend_->setLastWindowClosed([weak] {
        auto delegate = weak.lock();
        // The delegate decides whether closing the last window ends the program; when it declines,
        // the program goes on running without a window.
        if (!delegate || !delegate->applicationShouldTerminateAfterLastWindowClosed()) return;
        LogInfo("The last window closed while onboarding runs: the application quits");
        delegate->terminate();
    });
    frontend_->observeWake(
        [weak] {
            if (auto delegate = weak.lock()) delegate->systemDidWake();
        },
        [weak] {
            if (auto delegate = weak.lock()) delegate->screensDidWake();
        });
}

void Application::connectSettingReactions() {
    // The reaction is set on the concrete handler, so a locator that supplies another
    // implementation is left without it and the theme setting does not reach the windows through
    // here.
    auto handler = std::dynamic_pointer_cast<AppSettingUpdateHandlerImpl>(locator().appSettingUpdateHandler());
    if (!handler) return;
    handler->setAppearance(std::make_shared<ShellAppearance>(frontend_->shell(), frontend_->loop().executor()));
}

// One call at a time, each once the one before has been answered.
void Application::runNextCall() {
    if (options_.calls.empty()) return;
    const auto call = options_.calls.front();
    // Taken off the queue before it is handled, so neither a pause nor a call that fails can be
    // met a second time.
    options_.calls.pop_front();
    // An entry without a service name is a pause mark. With the queue A.x, pause, B.y, the first
    // run stops after A.x has been answered, and B.y runs when handOver() arrives without URLs.
    if (call.service.empty()) {
        LogInfo("Script calls paused until the next start");
        callsPaused_ = true;
        return;
    }
    const std::string name = call.service + "." + call.method;
    auto handler = services_.byName(call.service);
    // An unknown service is logged and skipped, and the next call follows directly because no
    // answer will come to trigger it.
    if (!handler) {
        LogError("Script call " + name + ": no such service");
        runNextCall();
        return;
    }
    LogInfo("Script call " + name);
    // The answer may come on another thread, so the next call is posted to the main loop instead
    // of being made here. The references are weak: an answer that outlives the application is
    // logged and ends the chain.
    handler->handleRequest(call.method, call.request, [weak = weak_from_this(), name](std::string bytes) {
        LogInfo("Script call " + name + " answered (" + std::to_string(bytes.size()) + " bytes)");
        auto self = weak.lock();
        if (!self) return;
        self->onMain([weak] {
            if (auto self = weak.lock()) self->runNextCall();
        });
    });
}

// Collects what the delegate needs. Many entries are closures, so the work behind them, such as
// migrations, crash reporting or the telemetry session, happens when the delegate calls them and
// not during build(). They capture shared pointers by value, apart from the two that use this for
// the tray and the script calls.
AppDelegateDependencies Application::delegateDependencies() {
    auto& locator = this->locator();
    const auto& env = locator.environment();
    AppDelegateDependencies d;
    d.appMetadata = services_.appMetadata;
    d.startExtensionApi = [provider = safariApiProvider_] { provider->start(); };
    d.loginItemService = locator.loginItemService();
    UrlSchemesProcessorImpl::Dependencies urls;
    urls.appLifecycleService = locator.appLifecycleService();
    // Left empty until the injector below runs; it fills in a window target made from the front
    // end's windows before the processor is constructed.
    urls.webViewAppsController = nullptr;
    urls.userSettings = locator.userSettingsManager();
    urls.eventBus = locator.eventBus();
    urls.offeredSubscriptions = locator.offeredSubscriptions();
    urls.mainExecutor = frontend_->loop().executor();
    // The closure owns its copy of the dependencies and is mutable because it writes the window
    // target into that copy. Each call makes a new processor.
    d.urlSchemesProcessorInjector = [urls, windows = frontend_->appWindows()]() mutable {
        urls.webViewAppsController = std::make_shared<AppWindowsUrlTarget>(windows);
        return std::make_shared<UrlSchemesProcessorImpl>(urls);
    };
    d.windows = frontend_->windows();
    d.statusBarItemController = frontend_->statusBar();
    d.startTelemetrySession = [telemetry = made_.telemetry] { return startTelemetrySession(telemetry); };
    d.eventBus = locator.eventBus();
    d.protectionService = services_.protectionService;
    d.userSettings = locator.userSettingsManager();
    d.registerSettingsDefaults = [defaults = env.standardDefaults] {
        UserSettings::registerDefaults(UserSettings::registeredDefaults(), defaults);
    };
    Legacy::MigrationServiceImpl::Services legacy;
    legacy.appSettings = locator.userSettingsService();
    legacy.sharedSettings = env.sharedSettings;
    legacy.filtersSupervisor = locator.filtersSupervisor();
    legacy.appMetadata = std::make_shared<UserDefaultsLegacyMigrationMarks>(env.standardDefaults);
    legacy.mapper = locator.legacyMapper();
    legacy.keychain = locator.coreDIContainer().keychain;
    // The function itself is stored, not its result, so the user database is read when the
    // migration asks for the folder.
    legacy.realHome = passwordDatabaseHome;
    d.legacyMigrationService = std::make_shared<Legacy::MigrationServiceImpl>(std::move(legacy));
    // The storage lives on the stack for the length of one run; the settings and the keychain it
    // works with are held by the closure.
    d.runVersionedMigrations = [defaults = env.standardDefaults, keychain = env.keychainStore,
                                clock = env.clock](bool firstRun) {
        VersionedMigrationStorageImpl storage(defaults);
        VersionedMigration(keychain, clock).run(storage, firstRun);
    };
    d.crashReportHelper = crashReportHelper_;
    d.startCrashReporting = [helper = crashReportHelper_, store = env.keychainStore, address = env.hardwareAddress] {
        CrashReportHelperImpl::Start start;
        start.service = CrashServiceSettings::shared();
        start.cachesPath = crashReportsFolderPath();
        // Sent events carry the persistent application identifier as their user.
        Keychain keychain(store);
        // Loads the stored identifier or creates it, which needs the keychain and the hardware
        // address. It is done here, at the start of crash reporting, so building the dependencies
        // does not touch the keychain for it.
        start.productId = loadOrCreateApplicationId(*store, keychain, address);
        helper->start(std::move(start));
    };
    // The service is resolved now, while the closure is made, and only its start is put off. A
    // locator that cannot make the URL-filter manager therefore falls back during build().
    d.startURLFilterService = [service = locator.urlFilterService()] { return startURLFilter(service); };
    d.metricKitSubscriber = std::make_shared<MetricKitSubscriberImpl>();
    // The tray is made first, and the settings handler is then given the front end's tray
    // delegate, so a change of the setting finds a tray to act on.
    d.makeTrayWindowController = [this] {
        auto tray = frontend_->makeTrayWindowController();
        // "Show in the menu bar" shows or hides the icon at once, also after an import or a reset.
        if (auto handler = std::dynamic_pointer_cast<AppSettingUpdateHandlerImpl>(this->locator().appSettingUpdateHandler()))
            handler->setTrayChangesDelegate(frontend_->trayChanges());
        return tray;
    };
    d.onRunning = [this] { runNextCall(); };
    d.shell = frontend_->shell();
    d.alerts = frontend_->alerts();
    d.mainExecutor = frontend_->loop().executor();
    d.clock = env.clock;
    d.applicationsFolder = options_.applicationsFolder;
    d.startHidden = options_.startHidden;
    return d;
}

void Application::run() {
    // The thread that calls run() becomes the main thread, and mainSync compares against it; this
    // has to be set before the loop handles its first work.
    mainThread_ = std::this_thread::get_id();
    // Posted rather than called, so the launch runs inside the loop. The strong reference keeps
    // the application alive until then.
    onMain([self = shared_from_this()] { self->delegate_->applicationDidFinishLaunching(); });
    frontend_->loop().run();
}

// Takes a request from another start of the program. URLs are opened; an empty list either resumes
// paused script calls or acts as a request to reopen.
void Application::handOver(std::vector<std::string> urls) {
    onMain([weak = weak_from_this(), urls = std::move(urls)] {
        auto self = weak.lock();
        if (!self) return;
        if (urls.empty() && self->callsPaused_) {
            // Cleared before the next call runs, since runNextCall() sets it again if it meets
            // another pause mark.
            self->callsPaused_ = false;
            self->runNextCall();
        } else if (urls.empty()) {
            const bool visible = self->frontend_->shell()->hasVisibleWindows();
            // The delegate is asked first, whatever the visibility, because its answer may come
            // with work of its own. The windows are brought forward only when it agrees and there
            // are windows to show.
            if (self->delegate_->applicationShouldHandleReopen(visible) && visible)
                self->frontend_->presentVisibleWindows();
        } else {
            self->delegate_->openUrls(urls);
        }
    });
}

void Application::awaitOpenTransaction() {
    const auto filters = locator().filterListManager();
    // A wait of zero only asks whether a transaction is open; when none is, the function returns
    // without a log line or a delay.
    if (filters->waitForTransactionEnd(std::chrono::milliseconds(0))) return;
    LogInfo("Tessiva stops once the open transaction of the filter database has ended");
    // The second wait is bounded, so a transaction that hangs cannot keep the program from
    // stopping. The return value alone tells an ended transaction from an expired wait.
    if (filters->waitForTransactionEnd(kTransactionEndBound)) {
        LogInfo("The transaction of the filter database has ended");
    } else {
        // Not yet the outcome: the transaction may still commit or roll back during the
        // stop; the filter-list manager says so at its end if it never does.
        LogError("The transaction of the filter database did not end within " +
                 std::to_string(kTransactionEndBound.count()) + " s; Tessiva stops without waiting for it any longer");
    }
}

// Can be called from another thread: the delegate is reached on the main loop, and a request that
// arrives after the application is gone is dropped.
void Application::requestTermination() {
    onMain([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->delegate_->terminate();
    });
}

}  // namespace tessiva::app
