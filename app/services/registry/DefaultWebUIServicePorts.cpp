/*
 * Assembles the service ports for the web pages from the service locator, the parts the shell
 * brings and the backend's addresses. Beside the ports, the result keeps the concrete objects
 * behind some of them, so that several ports and the caller can share one instance. The order of
 * the steps matters: the support reports come before the diagnostics window, the A/B test storage
 * before telemetry, and the service supervisor before the application reset. Where the shell
 * brings no windows or status item, or there is no display, substitutes fill those ports.
 */
#include "app/services/registry/DefaultWebUIServicePorts.h"

#include <asio/post.hpp>

#include "app/core/backend/BackendResponse.h"
#include "app/core/backend/ServiceEndpoints.h"
#include "app/core/updater/UpdaterController.h"
#include "app/core/updater/UpdaterFramework.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/services/registry/FilterDatabaseReset.h"
#include "app/services/registry/LocatorSupportSources.h"
#include "app/services/registry/SettingsExchangeImportExport.h"
#include "app/services/registry/SupportImplReports.h"
#include "app/services/registry/TelemetryPortAdapters.h"
#include "app/services/registry/UnavailablePorts.h"
#include "app/services/safari/window/BlockerPreferencesWindow.h"
#include "app/services/settings/PlatformFilePanelPresenter.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/support/diagnostics/DiagnosticsWindow.h"
#include "app/urlfilter/service/SWPExperimentalFlagStore.h"
#include "app/webui/host/gtk/GtkAppAlertPresenter.h"
#include "platform/filepanel/FilePanel.h"
#include "shared/locales/LocaleNames.h"
#include "shared/locales/Locales.h"
#include "shared/strings/Localized.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::app::services {
namespace {

// A blocker switched in the "Open" window is announced as a reload's end is, so the
// settings page shows it.
std::function<void(const std::string&)> announceSwitchedBlocker(ServiceLocator& locator) {
    // The state service is fetched once and held by the callback, so the locator is not needed
    // when a switch happens.
    return [states = locator.safariExtensionStateService()](const std::string& identifier) {
        // Maps the bundle identifier back to its blocker type by trying each one; an identifier
        // that matches none is ignored.
        for (auto type : allSafariBlockerTypes())
            if (bundleIdentifier(type) == identifier && states) runtime::spawn(runtime::poolExecutor(), states->announce(type));
    };
}

// Lets the settings pages reach the application reset through the narrower SettingsReset
// interface; both calls finish only when the wrapped one does, and its exceptions pass through.
class AppResetSettingsReset final : public SettingsReset {
public:
    explicit AppResetSettingsReset(std::shared_ptr<AppResetServiceImpl> reset) : reset_(std::move(reset)) {}
    runtime::Task<void> resetAppData() override {
        runtime::Task<void> work = reset_->resetAppData();
        co_await std::move(work);
    }
    runtime::Task<void> processRestart() override {
        runtime::Task<void> work = reset_->processRestart();
        co_await std::move(work);
    }

private:
    std::shared_ptr<AppResetServiceImpl> reset_;
};

// The settings service's reset: the defaults back, the reactions to what changed run and
// the last-directory item goes.
class UserSettingsServiceReset final : public UserSettingsResetting {
public:
    explicit UserSettingsServiceReset(std::shared_ptr<UserSettingsServiceImpl> service) : service_(std::move(service)) {}
    void resetSettings() override { service_->resetSettings(); }

private:
    std::shared_ptr<UserSettingsServiceImpl> service_;
};

// The one diagnostics window, made and shown on the main thread.
class DiagnosticsWindowOnMain final : public DiagnosticsWindowPresenting {
public:
    DiagnosticsWindowOnMain(std::shared_ptr<SupportReports> support, runtime::Executor main)
        : support_(std::move(support)), main_(std::move(main)) {}
    void show() override {
        // Captures a copy of the support pointer and not `this`, so the posted work stays valid if
        // this object is destroyed first.
        asio::post(main_, [support = support_] {
            // The window receives a callable, not a finished text, so each call of it starts a new
            // applicationState() task.
            DiagnosticsWindowPresenter::show([support] { return support->applicationState(); });
        });
    }

private:
    std::shared_ptr<SupportReports> support_;
    runtime::Executor main_;
};

// Gives nothing when the process has no current locale or no language code can be taken from it.
std::optional<std::string> currentLanguageCode() {
    const auto current = LocaleEnvironment::fromProcess().currentLocale;
    return current ? locale_names::languageCode(*current) : std::nullopt;
}

// Returns the adapter that serves as the port, and hands out through `support` the implementation
// it wraps, so the caller can keep both.
std::shared_ptr<SupportImplReports> makeSupport(ServiceLocator& locator, const BackendPlaces& places,
                                                std::shared_ptr<SupportImpl>& support) {
    SupportImpl::Environment environment;
    environment.clock = locator.environment().clock;
    environment.locale = Locales::preferredLocaleCode();
    // Must be assigned before the adapter is made at the end, which takes the same pointer.
    support = std::make_shared<SupportImpl>(std::make_shared<LocatorSupportSources>(locator), std::move(environment));
    FeedbackBackend backend;
    backend.network = locator.coreDIContainer().networkManager;
    backend.productInfo = locator.productInfoStorage();
    // The addresses are copied as callables and not called here, so they are looked up when the
    // backend needs them.
    backend.backendBaseURL = places.backendBaseURL;
    backend.reportsBaseURL = places.reportsBaseURL;
    backend.requestKeySecret = places.requestKeySecret;
    // Passed as a function as well, so the locale is read at the time of the call.
    backend.languageCode = currentLanguageCode;
    return std::make_shared<SupportImplReports>(support, std::move(backend));
}

std::shared_ptr<AppUpdaterImpl> makeUpdater(ServiceLocator& locator, std::shared_ptr<OpenWindowRegistry> windows) {
    const auto& env = locator.environment();
    // An environment without its own bundle falls back to the process's main one, from which the
    // update feed settings are then read.
    const platform::Bundle& bundle = env.bundle ? *env.bundle : platform::Bundle::main();
    // The last member is a factory: each call makes a separate network manager and does not hand
    // out the locator's.
    UpdaterControllerImpl::Dependencies dependencies{
        std::make_shared<NoUpdaterFramework>(), locator.userSettingsManager(), UpdateFeedSettings::fromBundle(bundle),
        [] { return std::make_shared<NetworkManagerImpl>(); }};
    // The lambda refers to the local `dependencies`, so it may be called only while make() is
    // running and must not be kept for later.
    return AppUpdaterImpl::make(locator.eventBus(), std::move(windows),
                                [&dependencies](UpdaterControllerImpl::Callbacks callbacks) {
                                    return UpdaterControllerImpl::make(std::move(callbacks), dependencies);
                                });
}

}  // namespace

// Each entry asks the shared endpoints at every call, so nothing is fixed at the moment the ports
// are built.
BackendPlaces BackendPlaces::process() {
    return {[] { return ServiceEndpoints::shared().backendBaseURL(); },
            [] { return ServiceEndpoints::shared().reportsBaseURL(); },
            [] { return ServiceEndpoints::shared().telemetryBaseURL(); },
            [] { return BackendSecret::requestKeySecret(); }};
}

DefaultWebUIServicePorts makeDefaultWebUIServicePorts(ServiceLocator& locator, WebUIShell shell, BackendPlaces places) {
    const auto& env = locator.environment();
    // The developer configuration is optional in the environment; the shared one stands in for it.
    DeveloperConfig& developerConfig = env.developerConfig ? *env.developerConfig : DeveloperConfig::shared();
    DefaultWebUIServicePorts made;
    // An alias into the result: what is assigned to `p` is returned with `made`.
    WebUIServicePorts& p = made.ports;

    p.windows = shell.windows ? shell.windows : std::make_shared<UnavailableWindows>();
    p.statusBarItemController =
        shell.statusBarItemController ? shell.statusBarItemController : std::make_shared<UnavailableStatusBar>();

    // This one object serves the support port and, when there is a display, the diagnostics window
    // below.
    auto support = makeSupport(locator, places, made.support);
    p.support = support;
    p.importExportService = std::make_shared<SettingsExchangeImportExport>(locator.importExportService());

    // One storage is given to the port and to telemetry, so both work from the same A/B test
    // assignments.
    made.abTests = std::make_shared<ABTests::StorageImpl>(env.standardDefaults, developerConfig);
    p.abTestsStorage = std::make_shared<StoredABTests>(made.abTests);
    app::TelemetryServiceImpl::Dependencies telemetry;
    telemetry.network = locator.coreDIContainer().networkManager;
    telemetry.defaults = env.standardDefaults;
    telemetry.abTests = made.abTests;
    telemetry.clock = env.clock;
    // Dereferences the standard defaults, so the environment must have them set by now.
    telemetry.client = std::make_shared<Telemetry>(loadOrCreateSyntheticId(*env.standardDefaults),
                                                   telemetry::AppType::tessivaMac, SupportImplReports::kFeedbackVersion);
    telemetry.baseURL = places.telemetryBaseURL;
    telemetry.isDarkMode = [] { return UIUtils::isDarkMode(); };
    made.telemetry = std::make_shared<app::TelemetryServiceImpl>(std::move(telemetry));
    p.telemetrySender = std::make_shared<SupportTelemetrySender>(made.telemetry);

    made.appUpdater = makeUpdater(locator, shell.openWindows);
    p.appUpdater = made.appUpdater;

    p.urlFilterService = locator.urlFilterService();
    // Asks the assembler on every call, so the pages get the state of that moment and not a copy
    // from start-up.
    p.urlFilterUIState = [assembler = locator.urlFilterStateAssembler()] { return assembler->uiState(); };
    auto flag = std::make_shared<SWPExperimentalFlagStore>(
        env.standardDefaults, locator.urlFilterService(),
        [keychain = locator.sharedKeychainStorage()] { return keychain->urlFilterEnabled(); }, p.channelName);
    // This capture is what keeps the flag store alive once the function returns.
    p.experimentalSystemWideProtection = [flag] { return flag->isEnabled(); };
    // Writes the key straight into the standard defaults, without going through the flag store
    // that answers the reads.
    p.setExperimentalSystemWideProtection = [defaults = env.standardDefaults](bool on) {
        defaults->set(kExperimentalSystemWideProtectionKey, platform::PreferenceValue(on));
    };

    // The port and the application reset share this supervisor. With two, each would have its own
    // started flag, and their starts and stops would no longer run one at a time.
    made.serviceSupervisor = std::make_shared<ServiceSupervisorImpl>(locator.filtersSupervisor());
    p.serviceSupervisor = made.serviceSupervisor;
    std::shared_ptr<AppAlertPresenter> alerts = shell.alerts;
    // The shell's own alerts win; otherwise GTK alerts are used with a display and logged ones
    // without. For example, a shell with neither alerts nor a display gets LoggedAlerts.
    if (!alerts) {
        // The cast gives both branches a common pointer type, which the conditional expression
        // needs because the two presenters are unrelated classes.
        alerts = shell.hasDisplay ? std::static_pointer_cast<AppAlertPresenter>(std::make_shared<webui::GtkAppAlertPresenter>())
                                  : std::make_shared<LoggedAlerts>();
    }
    // The members are given by position, so this list must keep the order in which Dependencies
    // declares them.
    made.appReset = std::make_shared<AppResetServiceImpl>(AppResetServiceImpl::Dependencies{
        locator.appLifecycleService(), env.sharedSettings,
        std::make_shared<FilterDatabaseReset>(locator.filtersSupervisor(), locator.filterListManager()),
        std::make_shared<UserSettingsServiceReset>(locator.userSettingsService()), made.serviceSupervisor,
        locator.urlFilterResetService(), alerts, env.mainExecutor});
    p.appReset = std::make_shared<AppResetSettingsReset>(made.appReset);

    p.workspace = std::make_shared<platform::GioWorkspace>();
    // The file panel, the extension window and the diagnostics window are chosen together, so the
    // GTK versions are constructed only when there is a display.
    if (shell.hasDisplay) {
        p.filePanelPresenter = std::make_shared<PlatformFilePanelPresenter>(std::make_shared<platform::GtkFilePanel>());
        // The last argument announces a blocker switched in this window, which is how the settings
        // page learns of it.
        p.extensionPreferences =
            std::make_shared<BlockerPreferencesWindow>(locator.coreDIContainer().contentBlockerHost, env.mainExecutor,
                                                       locator.coreDIContainer().gnomeWebPublisher,
                                                       announceSwitchedBlocker(locator));
        p.diagnostics = std::make_shared<DiagnosticsWindowOnMain>(support, env.mainExecutor);
    } else {
        p.filePanelPresenter = std::make_shared<UnavailableFilePanel>();
        p.extensionPreferences = std::make_shared<LoggedExtensionPreferences>();
        p.diagnostics = std::make_shared<UnavailableDiagnostics>();
    }
    p.localized = [](const std::string& key) { return Bundle::main()->localizedString(key, "Localizable"); };
    // Asked anew on each call, so a change of the system's appearance while running is seen.
    p.systemIsDark = [] { return UIUtils::isDarkMode(); };
    return made;
}

}  // namespace tessiva::app::services
