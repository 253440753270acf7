/*
 * Builds the set of web-UI services from the locator's services and the supplied ports, and finds
 * a bridge in that set by its service name. Construction follows dependencies: the supervisor
 * comes first, then the protection service built on it, then the services that take the protection
 * service. Executors, path policy and settings objects are obtained once and handed to several
 * services. Building also has a side effect on the locator, whose import service is given its
 * source for custom lists.
 */
#include "app/services/registry/WebUIServices.h"

#include "app/services/common/CustomListSource.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "converter/SafariVersion.h"
#include "shared/locales/Locales.h"

namespace tessiva::app::services {

std::shared_ptr<webui::WebViewBridge> WebUIServices::byName(std::string_view name) const {
    // A service can be found only if it is listed here, so a new bridge must be added to this
    // array as well as built below. The supervisor, the protection service and the metadata are
    // left out.
    const std::shared_ptr<webui::WebViewBridge> all[] = {filters,  advancedBlocking, settings, userRules,
                                                         safariExtensions, internal, traySettings, onboarding,
                                                         theme,    system,           telemetry, consent,
                                                         appInfo,  appUpdate};
    for (const auto& service : all)
        if (service && service->serviceName() == name) return service;
    // An unknown name gives null, which the caller has to check for.
    return nullptr;
}

WebUIServices makeWebUIServices(ServiceLocator& locator, WebUIServicePorts ports) {
    const auto& env = locator.environment();
    const auto& core = locator.coreDIContainer();
    const runtime::Executor main = env.mainExecutor;
    const runtime::Executor pool = runtime::poolExecutor();
    // Passed on as a function, so the limit is worked out from the detected version when a service
    // asks and not fixed at construction; the language below is handled the same way.
    const auto rulesLimit = [] { return converter::SafariVersion::autodetect().rulesLimit(); };
    const auto language = [] { return std::string(Locales::navigatorLang()); };
    // One policy is copied to the filters, settings, user rules and internal services, and its
    // picked-only form serves imports below.
    const PathPolicy paths = PathPolicy::application();
    auto userSettingsService = locator.userSettingsService();
    auto userSettings = locator.userSettingsManager();

    WebUIServices s;
    // The supervisor is the only port with a fallback here; the other ports are handed on as they
    // are, even when empty.
    s.serviceSupervisor = ports.serviceSupervisor ? ports.serviceSupervisor
                                                  : std::make_shared<ServiceSupervisorImpl>(locator.filtersSupervisor());
    // Must be built before settings, traySettings and onboarding: they copy this pointer when they
    // are made, and would keep a null one if the order changed.
    s.protectionService = std::make_shared<ProtectionServiceImpl>(ProtectionServiceDependencies{
        s.serviceSupervisor, locator.safariExtensionManager(), env.sharedSettings, ports.statusBarItemController,
        ports.urlFilterService, locator.eventBus(), main, pool});
    s.appMetadata = std::make_shared<AppMetadataImpl>(env.standardDefaults);
    s.filters = std::make_shared<FiltersServiceImpl>(FiltersServiceDependencies{
        locator.filtersSupervisor(), locator.safariFiltersUpdater(), userSettings, paths, pool,
        locator.offeredSubscriptions()});
    // An import may name only the lists the filters page would take, and a local one
    // only when the user picked it.
    locator.importExportService()->setCustomListSource([picked = paths.pickedOnly()](const std::string& url) {
        // This function is kept by the import service after the builder returns, so it owns its
        // copy of the picked-only policy instead of referring to the local one.
        return customListSource(url, picked);
    });
    s.advancedBlocking = std::make_shared<AdvancedBlockingServiceImpl>(
        AdvancedBlockingServiceDependencies{userSettingsService, ports.urlFilterService, ports.urlFilterUIState, main});
    // The dependencies are matched by position, here and in the other aggregates, so an argument
    // must be added or moved together with its field in the struct.
    s.settings = std::make_shared<SettingsServiceImpl>(SettingsServiceDependencies{
        ports.importExportService, userSettingsService, core.keychain, ports.support, ports.appReset,
        core.systemInfoManager, locator.statisticsService(), ports.windows, locator.appLifecycleService(),
        locator.healthCheckAttentionProvider(), s.protectionService, ports.urlFilterService, ports.filePanelPresenter,
        ports.experimentalSystemWideProtection, ports.setExperimentalSystemWideProtection,
        [config = env.developerConfig]() -> std::optional<double> {
            // The developer configuration may be absent, in which case there is no override. It is
            // asked at each call, not once at construction.
            return config ? config->number(DevConfigProperty::urlFilterOverrideUID) : std::nullopt;
        },
        language, rulesLimit, env.clock, paths, main, pool});
    // Gets the same limit function as the settings service, so both work from the same rule for
    // the number of rules.
    s.userRules = std::make_shared<UserRulesServiceImpl>(UserRulesServiceDependencies{
        locator.filtersSupervisor(), ports.importExportService, rulesLimit, paths, pool});
    s.safariExtensions = std::make_shared<SafariExtensionsServiceImpl>(SafariExtensionsServiceDependencies{
        locator.safariExtensionStatusManager(), locator.safariExtensionStateService(),
        locator.safariExtensionManager(), ports.extensionPreferences, pool, core.gnomeWebPublisher,
        core.contentBlockerHost});
    s.internal = std::make_shared<InternalServiceImpl>(InternalServiceDependencies{
        ports.windows, ports.support, locator.eventBus(), ports.workspace, ports.diagnostics, ports.localized, language,
        paths, main, pool});
    // Shares the protection service, user settings service and statistics with the settings page,
    // so both act on the same objects and not on separate copies.
    s.traySettings = std::make_shared<TraySettingsServiceImpl>(TraySettingsServiceDependencies{
        s.protectionService, ports.appUpdater, userSettingsService, locator.healthCheckAttentionProvider(),
        locator.statisticsService(), core.systemInfoManager, ports.urlFilterService,
        ports.experimentalSystemWideProtection, language, env.clock, main});
    s.onboarding = std::make_shared<OnboardingServiceImpl>(OnboardingServiceDependencies{
        ports.windows, userSettings, s.protectionService, ports.statusBarItemController, language, main});
    s.theme = std::make_shared<ThemeServiceImpl>(userSettings, ports.systemIsDark);
    s.system = std::make_shared<SystemServiceImpl>(SystemServiceDependencies{ports.windows, locator.eventBus(), main});
    // This is the services' own TelemetryServiceImpl, a different class from the
    // app::TelemetryServiceImpl that sends product events; that one is reached only through the
    // sender port.
    s.telemetry = std::make_shared<TelemetryServiceImpl>(ports.abTestsStorage, ports.telemetrySender, pool);
    s.consent = std::make_shared<ConsentServiceImpl>(userSettings);
    s.appInfo = std::make_shared<AppInfoServiceImpl>(ports.appUpdater, ports.channelName);
    // The same updater also goes to the tray settings and the application info, so the three work
    // with one update state.
    s.appUpdate = std::make_shared<AppUpdateServiceImpl>(ports.appUpdater);
    return s;
}

}  // namespace tessiva::app::services
