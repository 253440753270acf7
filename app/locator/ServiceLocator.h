#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/async/RestartableService.h"
#include "app/core/devconfig/DeveloperConfig.h"
#include "app/core/events/EventBus.h"
#include "app/core/info/ApplicationId.h"
#include "app/core/info/ProductInfo.h"
#include "app/core/lifecycle/AppLifecycle.h"
#include "app/core/lifecycle/AppReset.h"
#include "app/core/network/NetworkManager.h"
#include "app/core/network/NetworkReachability.h"
#include "app/core/urlschemes/OfferedSubscriptions.h"
#include "app/extensionapi/push/SafariPopupApiClient.h"
#include "app/extensionapi/push/XPCConnectionStorage.h"
#include "app/locator/Dependents.h"
#include "app/pipeline/conversion/SafariConverter.h"
#include "app/pipeline/health/HealthCheckAttentionProvider.h"
#include "app/loginitem/LoginItemService.h"
#include "app/pipeline/health/LoginItemManager.h"
#include "app/pipeline/mail/MailFiltersUpdater.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/sitecheck/UrlFilteringChecker.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/updater/SafariFiltersUpdaterImpl.h"
#include "app/pipeline/update/FiltersUpdateService.h"
#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/settingsexchange/service/ImportExportService.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/UserSettings.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/statistics/StatisticsService.h"
#include "app/storage/statistics/StatisticsStore.h"
#include "app/urlfilter/dnscheck/ICloudDomainBlockageChecker.h"
#include "app/urlfilter/levels/URLFilterBloomMetadata.h"
#include "app/urlfilter/levels/URLFilterLevelConfiguration.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "app/urlfilter/state/URLFilterUIState.h"
#include "converter/ContentBlockerConverter.h"
#include "engine/WebExtension.h"
#include "flm/client/FLM.h"
#include "platform/bundle/Bundle.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "platform/network/PathMonitor.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"
#include "platform/urlfiltermanager/URLFilterManager.h"

namespace tessiva::app {

// The services that need nothing from the locator.
struct CoreDIContainer {
    std::shared_ptr<LoginItemManager> loginItemManager;
    std::shared_ptr<TSFileManager> fileManager;
    std::shared_ptr<converter::ContentBlockerConverter> contentBlockerConverter;
    std::shared_ptr<SystemInfoManager> systemInfoManager;
    std::shared_ptr<NetworkManager> networkManager;
    std::shared_ptr<WatchdogManager> watchdogManager;
    std::shared_ptr<Keychain> keychain;
    // Stands in for the browser's content-blocker manager.
    std::shared_ptr<platform::ContentBlockerHost> contentBlockerHost;
    // GNOME Web's copy of the content blockers, while the user has it switched on.
    std::shared_ptr<platform::GnomeWebPublisher> gnomeWebPublisher;
    std::shared_ptr<void> gnomeWebObservation;  // tells the pages of GNOME Web's state
};

// What the process gives the locator; tests give their own.
struct LocatorEnvironment {
    std::filesystem::path groupFolder;               // the application-group container
    std::shared_ptr<runtime::Clock> clock;           // the system clock
    runtime::Executor mainExecutor;                  // the main actor
    std::shared_ptr<ApplicationTerminator> terminator;  // ends the application on the main actor
    std::shared_ptr<KeychainItemStore> keychainStore;   // the program's keychain item stores
    std::shared_ptr<platform::UserDefaults> standardDefaults;
    std::shared_ptr<SharedSettingsStorage> sharedSettings;
    std::shared_ptr<platform::UserDefaults> groupDefaults;  // the application-group suite when none
    std::shared_ptr<FiltersStorageImpl> sharedFiltersStorage;  // the converted-filters folder
    DeveloperConfig* developerConfig = nullptr;
    const platform::Bundle* bundle = nullptr;
    std::function<std::unique_ptr<platform::PathMonitor>()> makePathMonitor;
    std::function<std::shared_ptr<StatisticsStore>()> openStatisticsStore;  // throws when it cannot open
    std::function<flm::FrameworkLibrary()> loadFramework;                   // the bundle's library when empty
    // Replaces the catalogue location (tests serve their own); the developer
    // configuration's "filters_meta_url" still wins.
    std::optional<std::string> metadataUrl;
    HardwareAddressSource hardwareAddress;
    // The system URL-filter manager; the Linux stand-in under the data root when empty.
    // Throws when it cannot be made.
    std::function<std::shared_ptr<platform::URLFilterManager>()> makeURLFilterManager;
};

// The main application's composition root. It knows which class implements each
// service, builds each on first use (asking itself for the inputs, depth first) and
// keeps it for the life of the process. A service that does not exist in this build
// is not offered.
class ServiceLocator {
public:
    explicit ServiceLocator(LocatorEnvironment environment);

    // The process's locator, over the real environment.
    static ServiceLocator& shared();
    // The real environment of this process (group container, system clock, …).
    static LocatorEnvironment processEnvironment(runtime::Executor mainExecutor,
                                                 std::shared_ptr<ApplicationTerminator> terminator);

    const CoreDIContainer& coreDIContainer() const { return core_; }
    const LocatorEnvironment& environment() const { return env_; }

    std::shared_ptr<AllowBlockListRuleBuilderImpl> allowBlockListRuleBuilder();
    std::shared_ptr<EventBus> eventBus();
    // The list addresses web pages offered through the subscribe link: the link notes them,
    // the filters page's check and add read them.
    std::shared_ptr<OfferedSubscriptions> offeredSubscriptions();
    std::shared_ptr<SharedKeychainStorage> sharedKeychainStorage();
    std::shared_ptr<UserSettings> userSettingsManager();
    std::shared_ptr<GroupFolderFileServiceImpl> groupFolderFileService();
    std::shared_ptr<FiltersDbStorageImpl> filtersDbStorage();
    std::shared_ptr<SafariFiltersStorage> safariFiltersStorage();
    std::shared_ptr<ProductInfoStorage> productInfoStorage();
    std::shared_ptr<UrlFilteringChecker> urlFilteringChecker();
    std::shared_ptr<NetworkReachability> networkReachabilityMonitor();
    std::shared_ptr<MailExtensionStateService> mailExtensionStateService();
    std::shared_ptr<MailFiltersUpdater> mailFiltersUpdater();
    std::shared_ptr<StatisticsService> statisticsService();
    std::shared_ptr<AppLifecycleService> appLifecycleService();
    std::shared_ptr<SafariExtensionStateStorage> safariExtensionStateStorage();
    std::shared_ptr<SafariExtensionStatusManager> safariExtensionStatusManager();
    std::shared_ptr<SafariExtensionStateServiceImpl> safariExtensionStateService();
    std::shared_ptr<SafariExtensionManagerImpl> safariExtensionManager();
    std::shared_ptr<flm::FLM> filterListManager();
    std::shared_ptr<FiltersUpdateModeProvider> filtersUpdateModeProvider();
    std::shared_ptr<FiltersUpdateServiceImpl> filtersUpdateService();
    std::shared_ptr<AppSettingUpdateHandler> appSettingUpdateHandler();
    // Every connection from an extension process, shared by the extension API's
    // provider and the client that pushes the log level and the theme to them.
    std::shared_ptr<extensionapi::XPCConnectionStorageImpl> xpcConnectionStorage();
    std::shared_ptr<extensionapi::SafariPopupApiClient> safariPopupApiClient();
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService();
    std::shared_ptr<engine::WebExtension> webExtension();
    std::shared_ptr<SafariConverterImpl> safariConverter();
    std::shared_ptr<SafariFiltersUpdaterImpl> safariFiltersUpdater();
    // Made the filter-list manager's delegate before it is handed out.
    std::shared_ptr<FiltersSupervisorImpl> filtersSupervisor();
    std::shared_ptr<HealthCheckAttentionProvider> healthCheckAttentionProvider();
    // URL filtering: the live service over the manager (the no-op service when the
    // manager cannot be made), its state for people, the reset the application reset
    // calls, the Bloom-filter metadata and the Private Relay DNS check.
    std::shared_ptr<URLFilterService> urlFilterService();
    std::shared_ptr<URLFilterBloomMetadataStorage> urlFilterBloomMetadataStorage();
    std::shared_ptr<ICloudDomainBlockageChecking> iCloudDomainBlockageChecker();
    std::shared_ptr<URLFilterStateAssembler> urlFilterStateAssembler();
    std::shared_ptr<URLFilterResetService> urlFilterResetService();
    // Registers the login helper; its retries run on a queue of their own.
    std::shared_ptr<LoginItemServiceImpl> loginItemService();
    std::shared_ptr<Legacy::Mapper> legacyMapper();
    std::shared_ptr<ImportExportServiceImpl> importExportService();
    // For a start: undoes a settings import that a stopped program left uncommitted, the
    // filter database and the preferences together, before anything reads either.
    void restoreInterruptedSettingsImport();

    // The filter-list manager's configuration as the locator makes it.
    flm::FLMConfig filterListManagerConfig();

    // Hands each service the receiver's dependents ask for, in the fixed order.
    void inject(ServiceDependent& object);

private:
    template <class T, class Build>
    std::shared_ptr<T> slot(std::shared_ptr<T>& holder, Build build) {
        std::lock_guard guard(mutex_);
        if (!holder) holder = build();
        return holder;
    }

    LocatorEnvironment env_;
    CoreDIContainer core_;
    // Building a service reads other services, so the lock is re-entrant; every slot is
    // filled once, even when first reads race.
    std::recursive_mutex mutex_;

    std::shared_ptr<AllowBlockListRuleBuilderImpl> allowBlockListRuleBuilder_;
    std::shared_ptr<Legacy::Mapper> legacyMapper_;
    std::shared_ptr<ImportExportServiceImpl> importExportService_;
    SettingsImportStores settingsImportStores();
    // Where the settings export and import stage their files: the product's own, so that
    // what a stopped one left (preferences, user rules) is found and removed at the next start.
    std::filesystem::path settingsExchangeStaging();
    std::shared_ptr<EventBus> eventBus_;
    std::shared_ptr<OfferedSubscriptions> offeredSubscriptions_;
    std::shared_ptr<SharedKeychainStorage> sharedKeychainStorage_;
    std::shared_ptr<UserSettings> userSettingsManager_;
    std::shared_ptr<GroupFolderFileServiceImpl> groupFolderFileService_;
    std::shared_ptr<FiltersDbStorageImpl> filtersDbStorage_;
    std::shared_ptr<SafariFiltersStorage> safariFiltersStorage_;
    std::shared_ptr<ProductInfoStorage> productInfoStorage_;
    std::shared_ptr<UrlFilteringChecker> urlFilteringChecker_;
    std::shared_ptr<NetworkReachability> networkReachabilityMonitor_;
    std::shared_ptr<MailExtensionStateService> mailExtensionStateService_;
    std::shared_ptr<MailFiltersUpdater> mailFiltersUpdater_;
    std::shared_ptr<StatisticsService> statisticsService_;
    std::shared_ptr<AppLifecycleService> appLifecycleService_;
    std::shared_ptr<SafariExtensionStateStorage> safariExtensionStateStorage_;
    std::shared_ptr<SafariExtensionStatusManager> safariExtensionStatusManager_;
    std::shared_ptr<SafariExtensionStateServiceImpl> safariExtensionStateService_;
    std::shared_ptr<SafariExtensionManagerImpl> safariExtensionManager_;
    std::shared_ptr<flm::FLM> filterListManager_;
    std::shared_ptr<FiltersUpdateModeProvider> filtersUpdateModeProvider_;
    std::shared_ptr<FiltersUpdateServiceImpl> filtersUpdateService_;
    std::shared_ptr<AppSettingUpdateHandler> appSettingUpdateHandler_;
    std::shared_ptr<extensionapi::XPCConnectionStorageImpl> xpcConnectionStorage_;
    std::shared_ptr<extensionapi::SafariPopupApiClient> safariPopupApiClient_;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService_;
    std::shared_ptr<engine::WebExtension> webExtension_;
    std::shared_ptr<SafariConverterImpl> safariConverter_;
    std::shared_ptr<SafariFiltersUpdaterImpl> safariFiltersUpdater_;
    std::shared_ptr<FiltersSupervisorImpl> filtersSupervisor_;
    std::shared_ptr<HealthCheckAttentionProvider> healthCheckAttentionProvider_;
    std::shared_ptr<URLFilterLevelConfigurations> urlFilterLevels_;
    std::shared_ptr<URLFilterService> urlFilterService_;
    std::shared_ptr<URLFilterBloomMetadataStorage> urlFilterBloomMetadataStorage_;
    std::shared_ptr<ICloudDomainBlockageChecking> iCloudDomainBlockageChecker_;
    std::shared_ptr<URLFilterStateAssembler> urlFilterStateAssembler_;
    std::shared_ptr<URLFilterResetService> urlFilterResetService_;
    std::shared_ptr<LoginItemServiceImpl> loginItemService_;
};

}  // namespace tessiva::app
