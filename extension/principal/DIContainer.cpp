/*
 * Builds the extension's services in one constructor and hands handlers a bundle of them. The
 * order of the steps matters, since later services take pointers to earlier ones and a step moved
 * up could pass on a null pointer. The popup store sits in the middle: it gets the runner for its
 * effects and is itself given to the events adapter, the view state and the toolbar validation.
 * Several parts left empty in the environment are replaced by the process's own.
 */
#include "extension/principal/DIContainer.h"

#include "app/storage/webextension/WebExtensionDIContainer.h"
#include "extension/host/SafariAppImpl.h"
#include "extension/host/SiteRulesCatalog.h"
#include "app/core/backend/ServiceEndpoints.h"
#include "app/core/urlschemes/InstanceStart.h"
#include "extension/principal/ActorWiring.h"
#include "platform/paths/DataPaths.h"
#include "platform/urlhandler/SingleInstance.h"
#include "helper/CrashReporting.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

// Both the given factory and the default store are created inside the try, so a standard exception
// from either is logged and replaced by the do-nothing store. The container's construction goes on
// and the reporter still has a store to write to.
std::shared_ptr<app::StatisticsStore> openStatisticsStore(const ContainerEnvironment& environment) {
    try {
        if (environment.makeStatisticsStore) return environment.makeStatisticsStore();
        return std::make_shared<app::SharedStatisticsStoreImpl>();
    } catch (const std::exception& e) {
        LogError(std::string("Failed to initialize SharedStatisticsStore in Glimmerpop: ") + e.what());
        return std::make_shared<app::NoOpStatisticsStore>();
    }
}

}  // namespace

DIContainer::DIContainer(ContainerEnvironment environment) {
    sharedSettingsStorage = environment.sharedSettingsStorage ? environment.sharedSettingsStorage
                                                              : std::make_shared<app::SharedSettingsStorageImpl>();
    mainAppDiscovery = environment.mainAppDiscovery;
    // One object serves the tab tracker here and the toolbar validation below, there as both its
    // windows and its pages.
    auto windows = std::make_shared<FacadeWindows>(environment.browser);
    perTabStatsTracker = PerTabStatsTracker::make(windows, environment.clock);
    pickerSessions = std::make_shared<ElementPickerSessions>(environment.clock);
    safariApp = std::make_shared<SafariAppImpl>(environment.browser, pickerSessions);
    // Comes before the statistics store is opened, so that a failure there is logged with this
    // setup in place.
    if (environment.setUpDiagnostics) {
        constexpr auto identity = ProcessIdentity::safariExtension;
        setUpLogging(identity, std::filesystem::path(app::logFilePath()).parent_path());
        helper::startCrashReporting(identity);
    }
    safariApiInteractor = environment.safariApiInteractor;
    auto webExtension = environment.webExtension ? environment.webExtension
                                                 : app::WebExtensionDIContainer::shared().webExtension;
    advancedBlockerHandler = std::make_shared<AdvancedBlockerHandlerImpl>(webExtension, sharedSettingsStorage);
    // An empty dismissPopover is replaced by a function that does nothing, because calling an
    // empty std::function throws.
    effectRunner = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
        .safariApi = safariApiInteractor,
        .mainAppDiscovery = mainAppDiscovery,
        .safariApp = safariApp,
        .dismissPopover = environment.dismissPopover ? environment.dismissPopover : [] {},
        .mainExecutor = environment.mainExecutor,
        .appearance = environment.appearance,
    });
    engineBuilds = WatchedEngineBuilds::make(webExtension, environment.clock);
    if (environment.browser) {
        siteRulesState = SiteRulesState::make(SiteRulesState::Dependencies{
            .browser = environment.browser,
            .settings = sharedSettingsStorage,
            .builds = engineBuilds,
            .folders = {sharedSettingsStorage->sharedUserDefaults().folder(), webExtension->baseURL()},
            .catalog = [webExtension, settings = sharedSettingsStorage] {
                // The settings are read anew at each call, so a changed switch counts from the
                // next catalog on. Both must be on: protection on with advanced rules off passes
                // false.
                return siteRulesCatalog(*webExtension, settings->protectionEnabled() && settings->advancedRules());
            },
        });
    }
    // The store is given this wrapper, not effectRunner itself; handing it the plain runner would
    // leave out the page reload after a switch.
    auto reloadingRunner = std::make_shared<PageReloadAfterSwitch>(PageReloadAfterSwitch::Dependencies{
        .runner = effectRunner,
        .safariApp = safariApp,
        .builds = engineBuilds,
        .executor = runtime::poolExecutor(),
    });
    popupStore = PopupStore::make(Store::State{}, reloadingRunner);
    auto running = environment.runningAppStream;
    // The folder is looked up once and used twice, so the watched file and the claim check concern
    // the same lock: for folder F and instance name N, the file F/N.lock and the claim of N in F.
    if (!running) {
        const auto folder = platform::runtimeFolder();
        running = std::make_shared<LiveRunningAppStream>(
            folder / (std::string(app::kMainInstanceName) + ".lock"),
            [folder] { return platform::SingleInstance::isClaimed(folder, app::kMainInstanceName); }, environment.clock);
    }
    externalEventsAdapter = ExternalEventsAdapter::make(popupStore, running);
    // The main application makes a site's report link on the same reports address.
    popupViewState = PopupViewState::make(popupStore, environment.mainExecutor,
                                          app::ServiceEndpoints::shared().reportsBaseURL().has_value());
    companionScript = std::make_shared<CompanionScript>(environment.companionScriptPath);
    // Started only after the view state is made, which follows the store from its construction.
    externalEventsAdapter->startRunningAppObservation();
    statisticsStore = openStatisticsStore(environment);
    blockingStatsReporter = BlockingStatsReporterImpl::make(statisticsStore, sharedSettingsStorage,
                                                            BlockingStatsReporterImpl::kDefaultFlushInterval,
                                                            environment.clock);
    toolbarValidation = std::make_shared<ToolbarValidation>(ToolbarValidation::Dependencies{
        .windows = windows,
        .pages = windows,
        .tracker = perTabStatsTracker,
        .store = popupStore,
        .sharedSettings = sharedSettingsStorage,
        .events = externalEventsAdapter,
    });
    // Wired last because the callbacks copy these pointers: made earlier, they would keep null
    // ones even after the members were set.
    actors = wireActors(ActorServices{
        .tracker = perTabStatsTracker,
        .reporter = blockingStatsReporter,
        .validation = toolbarValidation,
        .mainExecutor = environment.mainExecutor,
        .clock = environment.clock,
    });
}

DIContainer& DIContainer::shared(const std::function<ContainerEnvironment()>& environment) {
    // Never released: the services live until the process ends.
    static auto* container = new BuiltOnce<DIContainer>();
    // `environment` is called only by the caller that builds; later callers' functions are
    // ignored. If the construction throws, the once flag stays unset and the next caller tries
    // again.
    return container->get([&] { return std::make_unique<DIContainer>(environment()); });
}

// Each call makes a new bundle around the same services, so handlers share their state; the picker
// sessions, for example, are the ones safariApp was built with.
HandlerServices DIContainer::handlerServices() const {
    return HandlerServices{
        .safariApi = safariApiInteractor,
        .sharedSettingsStorage = sharedSettingsStorage,
        .advancedBlockerHandler = advancedBlockerHandler,
        .appDiscovery = mainAppDiscovery,
        .safariApp = safariApp,
        .companionScript = companionScript,
        .pickerSessions = pickerSessions,
        .actors = actors,
    };
}

}  // namespace tessiva::extension
