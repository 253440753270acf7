/*
 * Wires the application's services together. The constructor fills the gaps in the given
 * environment and builds the core objects. After that, an accessor makes its service on first
 * request by calling the accessors of its inputs, so one call near the top, such as the import
 * service, pulls in a whole tree. The results sit in member slots behind one recursive lock, and a
 * thread that asks for a service while another is building one waits. Inputs must not form a
 * cycle: where two services need each other, one is given a weak delegate or a callable. The
 * interrupted-import restore belongs at start, before an import or export runs.
 */
#include "app/locator/ServiceLocator.h"

#include "converter/SafariVersion.h"

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/pipeline/conversion/AdvancedRulesBuilder.h"
#include "app/pipeline/conversion/FiltersConverter.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/pipeline/host/LeftOutEntryOrigin.h"
#include "app/pipeline/host/GnomeWebPublishing.h"
#include "app/pipeline/storage/ProtectionCheck.h"
#include "app/pipeline/updater/SafariUpdateSettings.h"
#include "converter/ConversionResult.h"
#include "engine/ConverterRuleParser.h"
#include "shared/files/FileUtils.h"
#include "app/storage/containers/SharedDIContainer.h"
#include "app/storage/keychain/KeyChainItemStore.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "app/urlfilter/reset/URLFilterResetServiceImpl.h"
#include "app/urlfilter/service/URLFilterServiceLiveImpl.h"
#include "app/urlfilter/service/URLFilterServiceNoOp.h"
#include "platform/urlfiltermanager/linux/LinuxURLFilterManager.h"
#include "platform/paths/DataPaths.h"
#include "shared/locales/Locales.h"
#include "shared/logger/Logger.h"
#include "shared/sysinfo/SystemInfo.h"

namespace tessiva::app {
namespace {

// The filters folder inside the bundle's resources, and the catalogue beside it.
constexpr const char* kDefaultDatabaseName = "bkflm_standard.db";
constexpr const char* kDefaultDatabaseFolder = "filtersdb";

std::string fileUrl(const std::filesystem::path& path) { return "file://" + path.string(); }

}  // namespace

// Replaces only what the caller left empty, so a test can override one member and keep the
// defaults for the others. The defaults come first because the core objects below dereference the
// bundle and the standard defaults and take the clock. The shared settings and the shared filters
// storage get no default here and may stay null.
ServiceLocator::ServiceLocator(LocatorEnvironment environment) : env_(std::move(environment)) {
    // Must precede the statistics default below, which copies this pointer; taken earlier, the
    // copy would be null.
    if (!env_.clock) env_.clock = runtime::Clock::system();
    if (!env_.developerConfig) env_.developerConfig = &DeveloperConfig::shared();
    if (!env_.bundle) env_.bundle = &platform::Bundle::main();
    if (!env_.standardDefaults) env_.standardDefaults = platform::UserDefaults::standard();
    if (!env_.makePathMonitor) env_.makePathMonitor = [] { return platform::makeNetlinkPathMonitor(); };
    if (!env_.hardwareAddress) env_.hardwareAddress = [] { return SystemInfo::mac(); };
    if (!env_.keychainStore) env_.keychainStore = std::make_shared<KeyChainItemStore>();
    // Only the factory is stored here. The manager itself is made when urlFilterService() first
    // runs, and that is where a throw from the factory is caught.
    if (!env_.makeURLFilterManager) {
        env_.makeURLFilterManager = []() -> std::shared_ptr<platform::URLFilterManager> {
            return platform::LinuxURLFilterManager::make();
        };
    }
    if (!env_.openStatisticsStore) {
        // The closure copies the clock and does not capture the locator, so it stays valid
        // wherever the environment is copied.
        auto clock = env_.clock;
        env_.openStatisticsStore = [clock]() -> std::shared_ptr<StatisticsStore> {
            return std::make_shared<SharedStatisticsStoreImpl>(clock);
        };
    }
    // The converter finds public suffixes through the engine's list from now on.
    converter::setPublicSuffixLookup(engine::enginePublicSuffixLookup());
    // The core container: the services that need nothing from the locator.
    core_.loginItemManager = std::make_shared<XdgAutostartLoginItemManager>();
    // Gets the group folder as its root argument; groupFolderFileService(), and through it the
    // filter database storage, builds on this same manager.
    core_.fileManager = std::make_shared<TSFileManagerImpl>(env_.groupFolder);
    core_.contentBlockerConverter = std::make_shared<converter::ContentBlockerConverter>();
    core_.systemInfoManager = std::make_shared<SystemInfoManagerImpl>();
    core_.networkManager = std::make_shared<NetworkManagerImpl>();
    core_.watchdogManager = std::make_shared<WatchdogManagerImpl>(*env_.bundle);
    // Wraps the same item store that the shared keychain storage, the product info storage and the
    // URL-filter credential provider receive, so a store given by a test reaches all four.
    core_.keychain = std::make_shared<Keychain>(env_.keychainStore);
    // Without a shared filters storage the host, the publisher and the observation stay null.
    // filterListManager() and filtersSupervisor() test the host before they use it; a new accessor
    // that dereferences it must do the same.
    if (env_.sharedFiltersStorage) {
        core_.contentBlockerHost =
            makeContentBlockerHost(*env_.sharedFiltersStorage, ContentBlockerHostPaths::inGroupFolder(env_.groupFolder),
                                   *env_.standardDefaults, env_.clock);
        judgeSelectorsByHostWebKit(core_.contentBlockerHost);
        // The closure owns a reference to the settings and reads the switch whenever it is called,
        // so a later change is seen without registering again.
        if (env_.sharedSettings) {
            // The protection switch lives in the group suite, which the blockers read as well.
            core_.contentBlockerHost->servePlaceholderWhileProtectionOff(
                [settings = env_.sharedSettings] { return settings->protectionEnabled(); },
                std::string(converter::ConversionResult::EMPTY_RESULT_JSON));
        }
        // The group container's parent is the data root.
        core_.gnomeWebPublisher =
            publishBlockersToGnomeWeb(core_.contentBlockerHost, env_.groupFolder.parent_path() / "gnome-web");
        // The pages' GNOME Web switches follow its setting, whoever changes it.
        core_.gnomeWebObservation = core_.gnomeWebPublisher->observeState(
            [bus = std::weak_ptr(eventBus())] {
                // The bus is held weakly, so the observation does not prolong its life, and a
                // notice that comes after the bus has gone is dropped. Asking for the bus in the
                // constructor also means that its slot is already filled when the locator is
                // ready.
                if (auto alive = bus.lock()) alive->post(AppEvent::gnomeWebStateChanged);
            });
    }
}

// The first call builds the locator, and the language makes that initialisation thread-safe. This
// instance runs its main-executor work on the pool executor and has no terminator; a caller that
// needs a real one builds its own locator from processEnvironment().
ServiceLocator& ServiceLocator::shared() {
    // Never destroyed: services live until the process ends.
    static ServiceLocator* const locator =
        new ServiceLocator(processEnvironment(runtime::poolExecutor(), nullptr));
    // The pointer is static and the object is never deleted, so the reference stays valid even
    // while other static objects are being destroyed at exit.
    return *locator;
}

// Sets only what the constructor cannot default by itself: the group folder, the executor, the
// terminator and the two shared storages. Members left empty here, such as the clock and the
// bundle, are filled when the result is passed to the constructor.
LocatorEnvironment ServiceLocator::processEnvironment(runtime::Executor mainExecutor,
                                                      std::shared_ptr<ApplicationTerminator> terminator) {
    LocatorEnvironment env;
    env.groupFolder = platform::groupContainer();
    env.mainExecutor = std::move(mainExecutor);
    env.terminator = std::move(terminator);
    // Both storages come from the one shared container, so the locator works on the same instances
    // as other users of that container in this process.
    env.sharedSettings = SharedDIContainer::shared().sharedSettingsStorage;
    env.sharedFiltersStorage = SharedDIContainer::shared().filtersStorage;
    return env;
}

// The pattern for the accessors below: slot() runs the builder under the lock only while the
// holder is empty, and stores the result after the builder returns. A builder that throws
// therefore leaves the slot empty and the next call tries again, while a builder that reaches its
// own accessor would recurse without end.
std::shared_ptr<AllowBlockListRuleBuilderImpl> ServiceLocator::allowBlockListRuleBuilder() {
    return slot(allowBlockListRuleBuilder_, [] { return std::make_shared<AllowBlockListRuleBuilderImpl>(); });
}

std::shared_ptr<EventBus> ServiceLocator::eventBus() {
    return slot(eventBus_, [] { return std::make_shared<EventBusImpl>(); });
}

std::shared_ptr<OfferedSubscriptions> ServiceLocator::offeredSubscriptions() {
    return slot(offeredSubscriptions_, [] { return std::make_shared<OfferedSubscriptions>(); });
}

std::shared_ptr<SharedKeychainStorage> ServiceLocator::sharedKeychainStorage() {
    return slot(sharedKeychainStorage_,
                [this] { return std::make_shared<SharedKeychainStorageImpl>(env_.keychainStore); });
}

std::shared_ptr<UserSettings> ServiceLocator::userSettingsManager() {
    return slot(userSettingsManager_, [this] { return std::make_shared<UserSettings>(env_.standardDefaults); });
}

std::shared_ptr<GroupFolderFileServiceImpl> ServiceLocator::groupFolderFileService() {
    return slot(groupFolderFileService_, [this] { return std::make_shared<GroupFolderFileServiceImpl>(core_.fileManager); });
}

// The folder of this storage serves three purposes: it is the filter database directory, it is
// part of the import stores, and its parent holds the staging folder.
std::shared_ptr<FiltersDbStorageImpl> ServiceLocator::filtersDbStorage() {
    return slot(filtersDbStorage_, [this] { return std::make_shared<FiltersDbStorageImpl>(groupFolderFileService()); });
}

// Built over the storage that the content blocker host received in the constructor and whose
// folder webExtension() opens, so the three work on one set of files.
std::shared_ptr<SafariFiltersStorage> ServiceLocator::safariFiltersStorage() {
    return slot(safariFiltersStorage_,
                [this] { return std::make_shared<SafariFiltersStorageImpl>(env_.sharedFiltersStorage); });
}

std::shared_ptr<ProductInfoStorage> ServiceLocator::productInfoStorage() {
    return slot(productInfoStorage_, [this] {
        return std::make_shared<ProductInfoStorageImpl>(env_.keychainStore, env_.hardwareAddress);
    });
}

std::shared_ptr<UrlFilteringChecker> ServiceLocator::urlFilteringChecker() {
    return slot(urlFilteringChecker_,
                [this] { return std::make_shared<UrlFilteringCheckerImpl>(allowBlockListRuleBuilder()); });
}

// The factory returns a unique pointer, so the monitor passes into the ownership of this service;
// the slot ensures that one successful build makes one monitor.
std::shared_ptr<NetworkReachability> ServiceLocator::networkReachabilityMonitor() {
    return slot(networkReachabilityMonitor_, [this] {
        return std::make_shared<NetworkReachabilityImpl>(eventBus(), env_.makePathMonitor());
    });
}

std::shared_ptr<MailExtensionStateService> ServiceLocator::mailExtensionStateService() {
    return slot(mailExtensionStateService_, [this] {
        return std::make_shared<MailExtensionStateServiceImpl>(
            std::make_shared<MailExtensionStateStorageImpl>(env_.standardDefaults));
    });
}

std::shared_ptr<MailFiltersUpdater> ServiceLocator::mailFiltersUpdater() {
    // The Mail ruleset stays switched off: requests are ignored, no file is written.
    return slot(mailFiltersUpdater_, [] { return std::make_shared<MailFiltersUpdaterNoOp>(); });
}

std::shared_ptr<StatisticsService> ServiceLocator::statisticsService() {
    // The return type is written out because the two branches return pointers to different
    // classes, from which a lambda cannot deduce one type.
    return slot(statisticsService_, [this]() -> std::shared_ptr<StatisticsService> {
        // Covers both opening the store and constructing the service. A failure is final for this
        // locator: the no-op service fills the slot, so later calls do not try the store again.
        try {
            return std::make_shared<StatisticsServiceImpl>(env_.openStatisticsStore(), env_.sharedSettings);
        } catch (const std::exception& e) {
            LogError(std::string("Failed to initialize SharedStatisticsStore: ") + e.what() +
                     ". Using no-op implementation.");
            return std::make_shared<NoOpStatisticsService>();
        }
    });
}

// The terminator is passed on as given and is null for the locator that shared() makes.
std::shared_ptr<AppLifecycleService> ServiceLocator::appLifecycleService() {
    return slot(appLifecycleService_, [this] {
        return std::make_shared<AppLifecycleServiceImpl>(core_.watchdogManager, env_.terminator, env_.mainExecutor);
    });
}

std::shared_ptr<SafariExtensionStateStorage> ServiceLocator::safariExtensionStateStorage() {
    return slot(safariExtensionStateStorage_,
                [this] { return std::make_shared<SafariExtensionStateStorageImpl>(env_.standardDefaults); });
}

std::shared_ptr<SafariExtensionStatusManager> ServiceLocator::safariExtensionStatusManager() {
    return slot(safariExtensionStatusManager_, [this] {
        return std::make_shared<SafariExtensionStatusManagerImpl>(
            SafariExtensionStatusManagerImpl::hostQuery(core_.contentBlockerHost), env_.clock);
    });
}

// This one object takes two roles by weak reference: reload delegate of the extension manager and
// conversion delegate of the converter. The slot holds the strong reference that keeps both
// usable.
std::shared_ptr<SafariExtensionStateServiceImpl> ServiceLocator::safariExtensionStateService() {
    return slot(safariExtensionStateService_, [this] {
        return std::make_shared<SafariExtensionStateServiceImpl>(eventBus(), safariExtensionStatusManager(),
                                                                 safariExtensionStateStorage());
    });
}

std::shared_ptr<SafariExtensionManagerImpl> ServiceLocator::safariExtensionManager() {
    return slot(safariExtensionManager_, [this] {
        // Asking for the state service before the manager is constructed puts it in its slot, so
        // the weak pointer does not expire as soon as this statement ends.
        std::weak_ptr<ReloadExtensionDelegate> delegate = safariExtensionStateService();
        auto operations = SafariExtensionManagerImpl::defaultOperations(core_.contentBlockerHost, env_.clock);
        // Replaces one member of the default operations with a hold on the GNOME Web publisher.
        // safariFiltersUpdater() takes a hold on the same publisher, so both reloads and updates
        // can hold it.
        operations.holdWhileReloading = gnomeWebPublishingHold(core_.gnomeWebPublisher);
        return std::make_shared<SafariExtensionManagerImpl>(delegate, std::move(operations));
    });
}

// Makes a fresh configuration on each call and does not store it. The catalogue address is chosen
// in this order: the developer setting, then the environment's metadataUrl, then the bundled
// filters.json as a file URL. With only the environment's value set, that value wins over the
// bundled file.
flm::FLMConfig ServiceLocator::filterListManagerConfig() {
    flm::FLMConfig config;
    const auto resources = env_.bundle->resourcePath();
    const auto seed = resources / kDefaultDatabaseFolder / kDefaultDatabaseName;
    // A missing seed file is logged but does not stop the start: the configuration still names the
    // bundle's database folder.
    if (std::filesystem::exists(seed)) {
        config.defaultDbDirPath = seed.parent_path().string();
    } else {
        LogError("The default database is missing. Try another way");
        config.defaultDbDirPath = (resources / kDefaultDatabaseFolder).string();
    }
    // The working database lives in the storage's folder, apart from the bundled default named
    // above. This call builds the storage if nothing has asked for it yet.
    config.dbDirPath = filtersDbStorage()->originDir().string();
    // Offline by default: the bundled catalogue names the lists the system packages.
    config.metadataUrl = env_.developerConfig->string(DevConfigProperty::filtersMetaUrl)
                             .value_or(env_.metadataUrl.value_or(fileUrl(resources / "filters" / "filters.json")));
    // Has one source fewer than the catalogue: the environment cannot replace it, so a test that
    // moves it must go through the developer configuration.
    config.i18nURL = env_.developerConfig->string(DevConfigProperty::filtersI18nUrl)
                         .value_or(fileUrl(resources / "filters" / "filters_i18n.json"));
    config.kind = filter_list_manager::STANDARD;
    config.locale = Locales::filtersLocalizationLang();
    config.autoLiftUpDatabase = true;
    config.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
    config.appName = "Tessiva";
    config.version = "3.0";
    // The bound follows the detected version, as does the rule parser in webExtension(); both ask
    // autodetect(), so the two agree on the version.
    config.maxUserRules = static_cast<std::size_t>(converter::SafariVersion::autodetect().rulesLimit());
    // The predicate owns its checker by value and so needs neither the locator nor the
    // urlFilteringChecker() slot later. It uses the shared rule builder, the same one the slot's
    // checker is built with, so both recognise site switch rules alike.
    config.exemptFromUserRulesBound = [checker = UrlFilteringCheckerImpl(allowBlockListRuleBuilder())](
                                          std::string_view rule) { return checker.isSiteSwitchRule(rule); };
    return config;
}

// The manager starts with an empty delegate because its delegate, the supervisor, needs the
// manager as an input. Building the supervisor later closes the loop; code that takes the manager
// alone gets one without a delegate until then.
std::shared_ptr<flm::FLM> ServiceLocator::filterListManager() {
    return slot(filterListManager_, [this] {
        flm::FLMEnvironment environment;
        environment.clock = env_.clock;
        // An empty loader is not copied over, so the default of the manager's environment stays in
        // force.
        if (env_.loadFramework) environment.loadFramework = env_.loadFramework;
        // Nothing touches the database yet: the client opens it on first use.
        auto manager = std::make_shared<flm::FLM>(filterListManagerConfig(), std::weak_ptr<flm::FLMDelegate>(), environment);
        if (core_.contentBlockerHost) nameLeftOutEntriesByUserRules(*core_.contentBlockerHost, manager);
        return manager;
    });
}

std::shared_ptr<FiltersUpdateModeProvider> ServiceLocator::filtersUpdateModeProvider() {
    return slot(filtersUpdateModeProvider_,
                [this] { return std::make_shared<FiltersUpdateModeProviderImpl>(userSettingsManager()); });
}

std::shared_ptr<FiltersUpdateServiceImpl> ServiceLocator::filtersUpdateService() {
    return slot(filtersUpdateService_, [this] {
        return std::make_shared<FiltersUpdateServiceImpl>(filterListManager(), filtersUpdateModeProvider());
    });
}

// Collects the receivers of a settings change before userSettingsService() is built, since that
// service takes this handler as an input. None of them may ask for userSettingsService() while
// being built, or the two would recurse.
std::shared_ptr<AppSettingUpdateHandler> ServiceLocator::appSettingUpdateHandler() {
    return slot(appSettingUpdateHandler_, [this] {
        AppSettingUpdateHandlerImpl::Services services;
        services.safariPopupApi = safariPopupApiClient();
        services.updateService = filtersUpdateService();
        // The closure holds the updater itself, so a request needs no look-up in the locator. With
        // the updater chosen above, the request does nothing.
        services.requestMailUpdate = [mail = mailFiltersUpdater()] { mail->requestUpdate(); };
        return std::make_shared<AppSettingUpdateHandlerImpl>(nullptr, std::move(services));
    });
}

std::shared_ptr<extensionapi::XPCConnectionStorageImpl> ServiceLocator::xpcConnectionStorage() {
    return slot(xpcConnectionStorage_,
                [this] { return std::make_shared<extensionapi::XPCConnectionStorageImpl>(env_.clock); });
}

std::shared_ptr<extensionapi::SafariPopupApiClient> ServiceLocator::safariPopupApiClient() {
    return slot(safariPopupApiClient_,
                [this] { return std::make_shared<extensionapi::SafariPopupApiClient>(xpcConnectionStorage()); });
}

std::shared_ptr<UserSettingsServiceImpl> ServiceLocator::userSettingsService() {
    return slot(userSettingsService_, [this] {
        auto service = std::make_shared<UserSettingsServiceImpl>(core_.keychain, userSettingsManager(),
                                                                 appSettingUpdateHandler(), env_.sharedSettings,
                                                                 sharedKeychainStorage(), filtersUpdateService(),
                                                                 env_.standardDefaults);
        // Started inside the builder, so it runs once for the stored service and before a caller
        // receives it. It also runs while the locator's lock is held, so it must not wait for a
        // thread that is asking the locator for a service.
        service->startFirstRunCleanup();
        return service;
    });
}

std::shared_ptr<Legacy::Mapper> ServiceLocator::legacyMapper() {
    return slot(legacyMapper_, [this] { return std::make_shared<Legacy::Mapper>(allowBlockListRuleBuilder()); });
}

// Needs non-null shared settings, which it dereferences. The group pointer is an aliasing one: it
// points at the preferences but shares ownership of the settings object that contains them. The
// restore at start and the import service both take their stores from here, so a restore looks
// where an import wrote.
SettingsImportStores ServiceLocator::settingsImportStores() {
    // The group suite lives as long as the shared settings that hold it.
    std::shared_ptr<platform::UserDefaults> group(env_.sharedSettings, &env_.sharedSettings->sharedUserDefaults());
    return SettingsImportStores{env_.standardDefaults, env_.standardDefaults->domainName(), group,
                                filtersDbStorage()->originDir()};
}

// A sibling of the database folder, not a child: if originDir() is /data/filters, the result is
// /data/SettingsExchangeStaging. Clearing it therefore does not touch the database.
std::filesystem::path ServiceLocator::settingsExchangeStaging() {
    return filtersDbStorage()->originDir().parent_path() / "SettingsExchangeStaging";
}

// Restores the filter database first, then the preferences, and clears the staging folder last.
// Call it once at start, before importExportService() is used: the clearing cannot tell leftovers
// from the files of a running export and would delete those too.
void ServiceLocator::restoreInterruptedSettingsImport() {
    filterListManager()->restoreInterruptedTransaction();
    savedImportPreferences::restoreLeftover(settingsImportStores());
    // No export or import runs yet: whatever is staged was left by one that was stopped.
    std::error_code ec;
    const auto staging = settingsExchangeStaging();
    // The overloads with an error code report failure without throwing. An absent or empty folder
    // is passed over in silence. If the emptiness test itself fails it returns false, so removal
    // is still tried, and the code tested afterwards is the one remove_all set.
    if (std::filesystem::exists(staging, ec) && !std::filesystem::is_empty(staging, ec)) {
        std::filesystem::remove_all(staging, ec);
        if (ec)
            LogError("Cannot remove what a stopped settings export or import left in " + staging.string() + ": " +
                     ec.message());
        else
            LogInfo("Removed what a stopped settings export or import left in " + staging.string());
    }
}

// Draws on the user settings, the supervisor and the updater, so the first request builds most of
// the filter pipeline if it is not there yet.
std::shared_ptr<ImportExportServiceImpl> ServiceLocator::importExportService() {
    return slot(importExportService_, [this] {
        // The environment gets a callable and not a folder: a build folder is made under the
        // staging path when the service asks for one. The path is copied in, so the callable does
        // not depend on the locator.
        ImportExportEnvironment environment{settingsImportStores(),
                                            [staging = settingsExchangeStaging()] {
                                                return FileManagerExt::createBuildFolder(staging);
                                            }};
        return std::make_shared<ImportExportServiceImpl>(userSettingsService(), filtersSupervisor(),
                                                         safariFiltersUpdater(), legacyMapper(), eventBus(),
                                                         std::move(environment));
    });
}

// Requires a shared filters storage, whose folder it reads here; unlike the host, this has no
// branch for a null one.
std::shared_ptr<engine::WebExtension> ServiceLocator::webExtension() {
    return slot(webExtension_, [this] {
        return std::make_shared<engine::WebExtension>(
            env_.sharedFiltersStorage->originDir(),
            std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    });
}

std::shared_ptr<SafariConverterImpl> ServiceLocator::safariConverter() {
    return slot(safariConverter_, [this] {
        // The identifiers of the special groups come from the manager itself and are not repeated
        // here, so the converter sorts rules by the same values the manager uses.
        const auto constants = filterListManager()->constants();
        std::weak_ptr<ConversionStateDelegate> delegate = safariExtensionStateService();
        return std::make_shared<SafariConverterImpl>(
            std::make_shared<FiltersConverterImpl>(core_.contentBlockerConverter), safariFiltersStorage(),
            std::make_shared<WebExtensionRulesBuilder>(webExtension()),
            GroupingIds{constants.userRulesId, constants.specialGroupId, constants.customGroupId}, delegate);
    });
}

// The ledger's path comes from the same inGroupFolder() helper that gave the host its paths, so
// both stay under one layout if the group folder changes.
std::shared_ptr<SafariFiltersUpdaterImpl> ServiceLocator::safariFiltersUpdater() {
    return slot(safariFiltersUpdater_, [this] {
        auto updater = std::make_shared<SafariFiltersUpdaterImpl>(
            filterListManager(), safariConverter(), safariFiltersStorage(), safariExtensionManager(),
            std::make_shared<SafariUpdateSettingsImpl>(userSettingsManager(), env_.sharedSettings), env_.clock,
            std::make_shared<UpdateLedger>(ContentBlockerHostPaths::inGroupFolder(env_.groupFolder).updateRecord));
        // GNOME Web gets the blockers once each update has ended.
        updater->holdWhileRunning(gnomeWebPublishingHold(core_.gnomeWebPublisher));
        return updater;
    });
}

// Gathers its inputs by name, which builds the updater, the manager and the settings service
// first. None of these may ask for the supervisor in its builder; they reach it, if at all,
// through the delegate set at creation.
std::shared_ptr<FiltersSupervisorImpl> ServiceLocator::filtersSupervisor() {
    return slot(filtersSupervisor_, [this] {
        FiltersSupervisorDependencies dependencies;
        dependencies.safariFiltersStorage = safariFiltersStorage();
        dependencies.safariFiltersUpdater = safariFiltersUpdater();
        dependencies.filtersUpdateService = filtersUpdateService();
        dependencies.filtersManager = filterListManager();
        dependencies.userSettingsService = userSettingsService();
        dependencies.eventBus = eventBus();
        dependencies.mailFiltersUpdater = mailFiltersUpdater();
        FiltersSupervisorEnvironment environment;
        environment.groupRoot = env_.groupFolder;
        environment.clock = env_.clock;
        // A plain pointer that the closure copies without owning it. A configuration supplied by a
        // caller must therefore outlive the supervisor.
        auto* config = env_.developerConfig;
        environment.developerNumber = [config](DevConfigProperty property) { return config->number(property); };
        // With no host the probe stays empty. Otherwise it owns the host but captures the locator
        // by bare pointer, so the locator must outlive the supervisor. Each run asks
        // webExtension() through the slot and may therefore wait for the lock.
        if (auto host = core_.contentBlockerHost) {
            environment.protectionProblems = [this, host] { return protectionProblems(*host, *webExtension()); };
        }
        // create() makes the supervisor the manager's delegate before it is returned.
        return FiltersSupervisorImpl::create(std::move(dependencies), std::move(environment));
    });
}

std::shared_ptr<HealthCheckAttentionProvider> ServiceLocator::healthCheckAttentionProvider() {
    return slot(healthCheckAttentionProvider_, [this] {
        return std::make_shared<HealthCheckAttentionProviderImpl>(safariExtensionStatusManager(),
                                                                  safariExtensionStateService(), core_.loginItemManager,
                                                                  userSettingsService(), filtersSupervisor(), env_.clock);
    });
}

// Only the making of the manager is guarded. If it throws, the no-op service is stored for good
// and urlFilterLevels_ stays null; on success the manager is moved into the live service.
std::shared_ptr<URLFilterService> ServiceLocator::urlFilterService() {
    return slot(urlFilterService_, [this]() -> std::shared_ptr<URLFilterService> {
        std::shared_ptr<platform::URLFilterManager> manager;
        try {
            manager = env_.makeURLFilterManager();
        } catch (const std::exception& e) {
            LogError(std::string("URLFilter manager cannot be made: ") + e.what() + ". URL filtering is unavailable.");
            return std::make_shared<URLFilterServiceNoOp>();
        }
        // Assigned inside the builder, so the write happens under the locator's lock. It reads the
        // server list from the bundle and takes the developer configuration by reference.
        urlFilterLevels_ = std::make_shared<URLFilterLevelConfigurations>(
            URLFilterServers::load(env_.bundle->resourcePath() / "URLFilterServers.json"), *env_.developerConfig);
        URLFilterServiceDependencies deps;
        deps.eventBus = eventBus();
        deps.sharedKeychainStorage = sharedKeychainStorage();
        deps.keychain = core_.keychain;
        deps.sharedSettingsStorage = env_.sharedSettings;
        deps.manager = std::move(manager);
        deps.credentialProvider = std::make_shared<KeychainURLFilterCredentialProvider>(env_.keychainStore);
        // The closure shares ownership of the level table's holder, which keeps the returned
        // reference valid. The written return type matters: a deduced one would drop the reference
        // and copy the table on each call.
        deps.levelConfigurations = [levels = urlFilterLevels_]() -> const URLFilterLevelTable& {
            return levels->configurations();
        };
        deps.clock = env_.clock;
        return URLFilterServiceLiveImpl::make(std::move(deps));
    });
}

std::shared_ptr<URLFilterBloomMetadataStorage> ServiceLocator::urlFilterBloomMetadataStorage() {
    return slot(urlFilterBloomMetadataStorage_,
                [this] {
                    // The named group suite is opened only when the environment has none, so a
                    // test's own suite keeps the real one untouched.
                    auto suite = env_.groupDefaults ? env_.groupDefaults : platform::UserDefaults::groupSuite(kGroupSuiteName);
                    return std::make_shared<URLFilterBloomMetadataStorageImpl>(std::move(suite));
                });
}

std::shared_ptr<ICloudDomainBlockageChecking> ServiceLocator::iCloudDomainBlockageChecker() {
    return slot(iCloudDomainBlockageChecker_, [this] {
        auto hosts = ICloudDNSCheckHosts::load(env_.bundle->resourcePath() / "URLFilterDNSCheck.json");
        // The resolver must be made before the next statement, which moves the hosts into the
        // checker and leaves this variable without dependable contents.
        auto resolver = makeDNSCheckResolver(env_.clock, hosts);
        return std::make_shared<ICloudDomainBlockageChecker>(std::move(resolver), env_.clock, std::move(hosts));
    });
}

// Level, metadata and user intent go in as callables and not as values, so the assembler reads
// what is stored at the moment it asks. The closures share ownership of their storages and do not
// refer to the locator.
std::shared_ptr<URLFilterStateAssembler> ServiceLocator::urlFilterStateAssembler() {
    return slot(urlFilterStateAssembler_, [this] {
        URLFilterStateAssembler::Dependencies deps;
        deps.urlFilterService = urlFilterService();
        auto keychain = sharedKeychainStorage();
        deps.protectionLevelProvider = [keychain] {
            return storedURLFilterProtectionLevel(keychain->urlFilterProtectionLevelOption());
        };
        deps.bloomMetadataProvider = [metadata = urlFilterBloomMetadataStorage()] { return metadata->metadata(); };
        deps.iCloudDomainBlockageChecker = iCloudDomainBlockageChecker();
        deps.userIntentProvider = [keychain] { return keychain->urlFilterEnabled(); };
        return std::make_shared<URLFilterStateAssembler>(std::move(deps));
    });
}

std::shared_ptr<URLFilterResetService> ServiceLocator::urlFilterResetService() {
    return slot(urlFilterResetService_, [this] {
        return std::make_shared<URLFilterResetServiceImpl>(urlFilterService(), core_.keychain,
                                                           urlFilterBloomMetadataStorage(), groupFolderFileService());
    });
}

// Gives the service a serial queue made for it alone, driven by the locator's clock, so a test
// clock governs its timing too.
std::shared_ptr<LoginItemServiceImpl> ServiceLocator::loginItemService() {
    return slot(loginItemService_, [this] {
        return LoginItemServiceImpl::create(core_.loginItemManager,
                                            std::make_shared<runtime::SerialQueue>("LoginItem", env_.clock));
    });
}

// Tests the receiver against one dependent interface after another. The tests are independent, so
// a receiver with several interfaces gets each matching service, and one with none is left
// unchanged. For example, a receiver that is only an EventBusDependent and a
// StatisticsServiceDependent gets those two, and no other slot is filled on its behalf.
void ServiceLocator::inject(ServiceDependent& object) {
    // The order is the order in which a receiver's missing services come into being.
    if (auto* d = dynamic_cast<EventBusDependent*>(&object)) d->eventBus = eventBus();
    // Building the supervisor also creates the settings service, the updater and the extension
    // state service, so the later lines mostly hand out what this step has already made.
    if (auto* d = dynamic_cast<FiltersSupervisorDependent*>(&object)) d->filtersSupervisor = filtersSupervisor();
    if (auto* d = dynamic_cast<MailFiltersUpdaterDependent*>(&object)) d->mailFiltersUpdater = mailFiltersUpdater();
    // Comes straight from the core container, which the constructor filled, so this step takes no
    // lock and builds nothing.
    if (auto* d = dynamic_cast<SystemInfoManagerDependent*>(&object)) d->systemInfoManager = core_.systemInfoManager;
    if (auto* d = dynamic_cast<StatisticsServiceDependent*>(&object)) d->statisticsService = statisticsService();
    if (auto* d = dynamic_cast<AppLifecycleServiceDependent*>(&object)) d->appLifecycleService = appLifecycleService();
    if (auto* d = dynamic_cast<UserSettingsManagerDependent*>(&object)) d->userSettingsManager = userSettingsManager();
    if (auto* d = dynamic_cast<UserSettingsServiceDependent*>(&object)) d->userSettingsService = userSettingsService();
    if (auto* d = dynamic_cast<SafariExtensionStateServiceDependent*>(&object)) {
        d->safariExtensionStateService = safariExtensionStateService();
    }
    if (auto* d = dynamic_cast<SafariExtensionStatusManagerDependent*>(&object)) {
        d->safariExtensionStatusManager = safariExtensionStatusManager();
    }
    if (auto* d = dynamic_cast<SafariExtensionManagerDependent*>(&object)) {
        d->safariExtensionManager = safariExtensionManager();
    }
    if (auto* d = dynamic_cast<HealthCheckAttentionProviderDependent*>(&object)) {
        d->healthCheckAttentionProvider = healthCheckAttentionProvider();
    }
}

}  // namespace tessiva::app
