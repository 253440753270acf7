#include "app/main/Application.h"

#include <pwd.h>
#include <future>
#include <thread>
#include <unistd.h>

#include <asio/post.hpp>

#include "app/core/logsetup/MetricKitLog.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/main/FilterDatabaseReset.h"
#include "app/main/InterimPorts.h"
#include "app/services/registry/SettingsExchangeImportExport.h"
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

// The application reset as the settings page asks for it.
class SettingsResetOverAppReset final : public services::SettingsReset {
public:
    explicit SettingsResetOverAppReset(std::shared_ptr<AppResetServiceImpl> reset) : reset_(std::move(reset)) {}
    runtime::Task<void> resetAppData() override { return reset_->resetAppData(); }
    runtime::Task<void> processRestart() override { return reset_->processRestart(); }

private:
    std::shared_ptr<AppResetServiceImpl> reset_;
};

// The URL commands' windows, through the services' window port.
class AppWindowsUrlTarget final : public WebViewAppsController {
public:
    explicit AppWindowsUrlTarget(std::shared_ptr<services::AppWindows> windows) : windows_(std::move(windows)) {}
    void showSettings() override { windows_->show(webui::ModuleId::settings); }
    void showOnboarding() override { windows_->show(webui::ModuleId::onboarding); }

private:
    std::shared_ptr<services::AppWindows> windows_;
};

runtime::Task<void> startTelemetrySession() {
    logOnce("Telemetry: this build starts no telemetry session");
    co_return;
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

    services_ = services::makeWebUIServices(locator(), ports());

    auto& locator = this->locator();
    const auto& env = locator.environment();
    AppResetServiceImpl::Dependencies reset;
    reset.lifecycle = locator.appLifecycleService();
    reset.sharedStorage = env.sharedSettings;
    reset.filtersSupervisor = std::make_shared<FilterDatabaseReset>(locator.filtersSupervisor(), locator.filterListManager());
    reset.userSettings = std::make_shared<UserDefaultsSettingsReset>(env.standardDefaults);
    reset.serviceSupervisor = services_.serviceSupervisor;
    reset.urlFilterResetService = locator.urlFilterResetService();
    reset.alerts = frontend_->alerts();
    reset.mainExecutor = frontend_->loop().executor();
    appReset_ = std::make_shared<AppResetServiceImpl>(std::move(reset));

    CrashReportHelperImpl::Dependencies crash;
    crash.appMetadata = std::make_shared<UserDefaultsNoCrashesDate>(env.standardDefaults);
    crash.appResetService = appReset_;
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
    frontend_->observeWake(
        [weak] {
            if (auto delegate = weak.lock()) delegate->systemDidWake();
        },
        [weak] {
            if (auto delegate = weak.lock()) delegate->screensDidWake();
        });
}

services::WebUIServicePorts Application::ports() {
    auto& locator = this->locator();
    services::WebUIServicePorts p;
    p.windows = frontend_->appWindows();
    p.statusBarItemController = frontend_->statusBar();
    p.support = std::make_shared<UnavailableSupportReports>();
    p.importExportService = std::make_shared<services::SettingsExchangeImportExport>(locator.importExportService());
    p.telemetrySender = std::make_shared<UnsentTelemetry>();
    p.abTestsStorage = std::make_shared<NoABTests>();
    p.appUpdater = std::make_shared<PackageManagedUpdates>();
    p.urlFilterService = locator.urlFilterService();
    p.urlFilterUIState = [assembler = locator.urlFilterStateAssembler()]() { return assembler->uiState(); };
    p.experimentalSystemWideProtection = [] { return false; };
    p.setExperimentalSystemWideProtection = [](bool) {};
    p.appReset = std::make_shared<SettingsResetOverAppReset>(appReset_);
    p.filePanelPresenter = frontend_->filePanel();
    p.localized = [](const std::string& key) { return key; };
    p.systemIsDark = [this] { return frontend_->systemIsDark(); };
    return p;
}

AppDelegateDependencies Application::delegateDependencies() {
    auto& locator = this->locator();
    const auto& env = locator.environment();
    AppDelegateDependencies d;
    d.appMetadata = services_.appMetadata;
    d.startExtensionApi = options_.startExtensionApi ? options_.startExtensionApi
                                                     : [] { logOnce("Extension API: not part of this build yet"); };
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
    d.startTelemetrySession = [] { return startTelemetrySession(); };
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
