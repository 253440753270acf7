#include "app/main/Application.h"

#include <pwd.h>
#include <future>
#include <thread>
#include <unistd.h>

#include <asio/post.hpp>

#include "app/core/logsetup/MetricKitLog.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/extensionapi/service/SafariApiAssembly.h"
#include "app/extensionapi/service/SiteReportLinks.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "app/settingsexchange/migration/VersionedMigration.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/support/crash/CrashReportUtilities.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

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

runtime::Task<void> startTelemetrySession(std::shared_ptr<TelemetryServiceImpl> telemetry) {
    co_await telemetry->startSession();
}

runtime::Task<void> startURLFilter(std::shared_ptr<URLFilterService> service) { co_await service->start(); }

}  // namespace

std::shared_ptr<Application> Application::create(Options options, std::unique_ptr<Frontend> frontend) {
    auto application = std::shared_ptr<Application>(new Application(std::move(options), std::move(frontend)));
    application->build();
    return application;
}

Application::Application(Options options, std::unique_ptr<Frontend> frontend)
    : options_(std::move(options)), frontend_(std::move(frontend)) {}

Application::~Application() {
    if (safariApiProvider_) safariApiProvider_->stop();
    frontend_->detach();
    delegate_.reset();
    services_ = {};
    if (pipeline_) pipeline_->stop();
}

void Application::onMain(std::function<void()> work) { asio::post(frontend_->loop().executor(), std::move(work)); }

void Application::build() {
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
    pipeline_ = std::make_unique<PipelineStartup>(std::move(p));

    frontend_->prepare(locator());
    services::WebUIShell shell;
    shell.windows = frontend_->appWindows();
    shell.statusBarItemController = frontend_->statusBar();
    shell.alerts = frontend_->alerts();
    shell.hasDisplay = frontend_->hasDisplay();
    made_ = services::makeDefaultWebUIServicePorts(locator(), std::move(shell));
    // A run without a display answers its panels from the headless script.
    if (auto panel = frontend_->filePanel()) made_.ports.filePanelPresenter = panel;
    services_ = services::makeWebUIServices(locator(), made_.ports);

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
        runtime::spawn(runtime::poolExecutor(), service->resetApp(false), [done](std::exception_ptr error) {
            if (error) LogError("Reset at start-up failed: " + describeError(error));
            done(!error);
        });
    };
    crash.componentName = "Tessiva";
    crash.windowTitle = "Tessiva";
    crash.bundlePath = options_.bundle.string();
    crashReportHelper_ = std::make_shared<CrashReportHelperImpl>(std::move(crash));

    frontend_->attach(services_, locator);
    delegate_ = AppDelegate::create(delegateDependencies());
    std::weak_ptr<AppDelegate> weak = delegate_;
    frontend_->setQuitFromMenu([weak] {
        if (auto delegate = weak.lock()) delegate->quitFromMenu();
    });
    frontend_->observeWake(
        [weak] {
            if (auto delegate = weak.lock()) delegate->systemDidWake();
        },
        [weak] {
            if (auto delegate = weak.lock()) delegate->screensDidWake();
        });
}

AppDelegateDependencies Application::delegateDependencies() {
    auto& locator = this->locator();
    const auto& env = locator.environment();
    AppDelegateDependencies d;
    d.appMetadata = services_.appMetadata;
    d.startExtensionApi = [provider = safariApiProvider_] { provider->start(); };
    d.loginItemService = locator.loginItemService();
    UrlSchemesProcessorImpl::Dependencies urls;
    urls.appLifecycleService = locator.appLifecycleService();
    urls.webViewAppsController = nullptr;
    urls.userSettings = locator.userSettingsManager();
    urls.eventBus = locator.eventBus();
    urls.mainExecutor = frontend_->loop().executor();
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
    legacy.realHome = passwordDatabaseHome;
    d.legacyMigrationService = std::make_shared<Legacy::MigrationServiceImpl>(std::move(legacy));
    d.runVersionedMigrations = [defaults = env.standardDefaults, keychain = env.keychainStore,
                                clock = env.clock](bool firstRun) {
        VersionedMigrationStorageImpl storage(defaults);
        VersionedMigration(keychain, clock).run(storage, firstRun);
    };
    d.crashReportHelper = crashReportHelper_;
    d.startCrashReporting = [helper = crashReportHelper_] {
        CrashReportHelperImpl::Start start;
        start.service = CrashServiceSettings::shared();
        start.cachesPath = crashReportsFolderPath();
        start.productId = kMainBundleIdentifier;
        helper->start(std::move(start));
    };
    d.startURLFilterService = [service = locator.urlFilterService()] { return startURLFilter(service); };
    d.metricKitSubscriber = std::make_shared<MetricKitSubscriberImpl>();
    d.makeTrayWindowController = [this] { return frontend_->makeTrayWindowController(); };
    d.shell = frontend_->shell();
    d.alerts = frontend_->alerts();
    d.mainExecutor = frontend_->loop().executor();
    d.clock = env.clock;
    d.applicationsFolder = options_.applicationsFolder;
    return d;
}

void Application::run() {
    mainThread_ = std::this_thread::get_id();
    onMain([self = shared_from_this()] { self->delegate_->applicationDidFinishLaunching(); });
    frontend_->loop().run();
}

void Application::handOver(std::vector<std::string> urls) {
    onMain([weak = weak_from_this(), urls = std::move(urls)] {
        auto self = weak.lock();
        if (!self) return;
        if (urls.empty()) {
            self->delegate_->applicationShouldHandleReopen(self->frontend_->shell()->hasVisibleWindows());
        } else {
            self->delegate_->openUrls(urls);
        }
    });
}

void Application::requestTermination() {
    onMain([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->delegate_->terminate();
    });
}

}  // namespace tessiva::app
