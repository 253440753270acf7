#include "app/locator/ServiceLocator.h"

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/storage/containers/SharedDIContainer.h"
#include "app/storage/keychain/KeyChainItemStore.h"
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

std::shared_ptr<platform::ContentBlockerHost> makeProductContentBlockerHost(
    const std::filesystem::path& groupFolder, const FileStorageProtocol& convertedFilters) {
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    for (auto type : allSafariBlockerTypes()) {
        const bool isContentBlocker = type != SafariBlockerType::advanced;
        const FileExtension extension = isContentBlocker ? FileExtension("json") : std::nullopt;
        blockers[std::string(bundleIdentifier(type))] = {
            convertedFilters.fileURL(std::string(ruleFileName(type)), extension), isContentBlocker};
    }
    return std::make_shared<platform::ContentBlockerHost>(std::move(blockers), groupFolder / "ContentBlockers",
                                                          groupFolder / "ContentBlockers" / "states.json");
}

ServiceLocator::ServiceLocator(LocatorEnvironment environment) : env_(std::move(environment)) {
    if (!env_.clock) env_.clock = runtime::Clock::system();
    if (!env_.developerConfig) env_.developerConfig = &DeveloperConfig::shared();
    if (!env_.bundle) env_.bundle = &platform::Bundle::main();
    if (!env_.standardDefaults) env_.standardDefaults = platform::UserDefaults::standard();
    if (!env_.makePathMonitor) env_.makePathMonitor = [] { return platform::makeNetlinkPathMonitor(); };
    if (!env_.hardwareAddress) env_.hardwareAddress = [] { return SystemInfo::mac(); };
    if (!env_.keychainStore) env_.keychainStore = std::make_shared<KeyChainItemStore>();
    if (!env_.openStatisticsStore) {
        auto clock = env_.clock;
        env_.openStatisticsStore = [clock]() -> std::shared_ptr<StatisticsStore> {
            return std::make_shared<SharedStatisticsStoreImpl>(clock);
        };
    }
    // The core container: the services that need nothing from the locator.
    core_.loginItemManager = std::make_shared<XdgAutostartLoginItemManager>();
    core_.fileManager = std::make_shared<TSFileManagerImpl>(env_.groupFolder);
    core_.contentBlockerConverter = std::make_shared<converter::ContentBlockerConverter>();
    core_.systemInfoManager = std::make_shared<SystemInfoManagerImpl>();
    core_.networkManager = std::make_shared<NetworkManagerImpl>();
    core_.watchdogManager = std::make_shared<WatchdogManagerImpl>(*env_.bundle);
    core_.keychain = std::make_shared<Keychain>(env_.keychainStore);
    if (env_.sharedFiltersStorage) {
        core_.contentBlockerHost = makeProductContentBlockerHost(env_.groupFolder, *env_.sharedFiltersStorage);
    }
}

ServiceLocator& ServiceLocator::shared() {
    // Never destroyed: services live until the process ends.
    static ServiceLocator* const locator =
        new ServiceLocator(processEnvironment(runtime::poolExecutor(), nullptr));
    return *locator;
}

LocatorEnvironment ServiceLocator::processEnvironment(runtime::Executor mainExecutor,
                                                      std::shared_ptr<ApplicationTerminator> terminator) {
    LocatorEnvironment env;
    env.groupFolder = platform::groupContainer();
    env.mainExecutor = std::move(mainExecutor);
    env.terminator = std::move(terminator);
    env.sharedSettings = SharedDIContainer::shared().sharedSettingsStorage;
    env.sharedFiltersStorage = SharedDIContainer::shared().filtersStorage;
    return env;
}

std::shared_ptr<AllowBlockListRuleBuilderImpl> ServiceLocator::allowBlockListRuleBuilder() {
    return slot(allowBlockListRuleBuilder_, [] { return std::make_shared<AllowBlockListRuleBuilderImpl>(); });
}

std::shared_ptr<EventBus> ServiceLocator::eventBus() {
    return slot(eventBus_, [] { return std::make_shared<EventBusImpl>(); });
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

std::shared_ptr<FiltersDbStorageImpl> ServiceLocator::filtersDbStorage() {
    return slot(filtersDbStorage_, [this] { return std::make_shared<FiltersDbStorageImpl>(groupFolderFileService()); });
}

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
    return slot(statisticsService_, [this]() -> std::shared_ptr<StatisticsService> {
        try {
            return std::make_shared<StatisticsServiceImpl>(env_.openStatisticsStore(), env_.sharedSettings);
        } catch (const std::exception& e) {
            LogError(std::string("Failed to initialize SharedStatisticsStore: ") + e.what() +
                     ". Using no-op implementation.");
            return std::make_shared<NoOpStatisticsService>();
        }
    });
}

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

std::shared_ptr<SafariExtensionStateServiceImpl> ServiceLocator::safariExtensionStateService() {
    return slot(safariExtensionStateService_, [this] {
        return std::make_shared<SafariExtensionStateServiceImpl>(eventBus(), safariExtensionStatusManager(),
                                                                 safariExtensionStateStorage());
    });
}

std::shared_ptr<SafariExtensionManagerImpl> ServiceLocator::safariExtensionManager() {
    return slot(safariExtensionManager_, [this] {
        std::weak_ptr<ReloadExtensionDelegate> delegate = safariExtensionStateService();
        return std::make_shared<SafariExtensionManagerImpl>(
            delegate, SafariExtensionManagerImpl::defaultOperations(core_.contentBlockerHost, env_.clock));
    });
}

flm::FLMConfig ServiceLocator::filterListManagerConfig() {
    flm::FLMConfig config;
    const auto resources = env_.bundle->resourcePath();
    const auto seed = resources / kDefaultDatabaseFolder / kDefaultDatabaseName;
    if (std::filesystem::exists(seed)) {
        config.defaultDbDirPath = seed.parent_path().string();
    } else {
        LogError("The default database is missing. Try another way");
        config.defaultDbDirPath = (resources / kDefaultDatabaseFolder).string();
    }
    config.dbDirPath = filtersDbStorage()->originDir().string();
    // Offline by default: the bundled catalogue names the lists the system packages.
    config.metadataUrl = env_.developerConfig->string(DevConfigProperty::filtersMetaUrl)
                             .value_or(fileUrl(resources / "filters" / "filters.json"));
    config.i18nURL = env_.developerConfig->string(DevConfigProperty::filtersI18nUrl)
                         .value_or(fileUrl(resources / "filters" / "filters_i18n.json"));
    config.kind = filter_list_manager::STANDARD;
    config.locale = Locales::filtersLocalizationLang();
    config.autoLiftUpDatabase = true;
    config.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
    config.appName = "Tessiva";
    config.version = "3.0";
    return config;
}

std::shared_ptr<flm::FLM> ServiceLocator::filterListManager() {
    return slot(filterListManager_, [this] {
        flm::FLMEnvironment environment;
        environment.clock = env_.clock;
        if (env_.loadFramework) environment.loadFramework = env_.loadFramework;
        // Nothing touches the database yet: the client opens it on first use.
        return std::make_shared<flm::FLM>(filterListManagerConfig(), std::weak_ptr<flm::FLMDelegate>(), environment);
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

std::shared_ptr<AppSettingUpdateHandler> ServiceLocator::appSettingUpdateHandler() {
    return slot(appSettingUpdateHandler_, [] { return std::make_shared<AppSettingUpdateHandlerImpl>(); });
}

std::shared_ptr<UserSettingsServiceImpl> ServiceLocator::userSettingsService() {
    return slot(userSettingsService_, [this] {
        return std::make_shared<UserSettingsServiceImpl>(core_.keychain, userSettingsManager(),
                                                         appSettingUpdateHandler(), env_.sharedSettings,
                                                         sharedKeychainStorage(), filtersUpdateService(),
                                                         env_.standardDefaults);
    });
}

void ServiceLocator::inject(ServiceDependent& object) {
    // The order is the order in which a receiver's missing services come into being.
    if (auto* d = dynamic_cast<EventBusDependent*>(&object)) d->eventBus = eventBus();
    if (auto* d = dynamic_cast<MailFiltersUpdaterDependent*>(&object)) d->mailFiltersUpdater = mailFiltersUpdater();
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
}

}  // namespace tessiva::app
