#include "app/main/PipelineStartup.h"

#include "app/main/SharedKeychainItemStore.h"
#include "app/pipeline/conversion/AdvancedRulesBuilder.h"
#include "app/pipeline/conversion/FiltersConverter.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/pipeline/mail/MailFiltersUpdater.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/update/FiltersUpdateService.h"
#include "app/pipeline/updater/SafariUpdateSettings.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "engine/ConverterRuleParser.h"
#include "flm/client/FrameworkLibrary.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

std::string fileUrl(const std::filesystem::path& path) { return "file://" + path.string(); }

flm::FLM::Config filterListManagerConfig(const PipelineStartup::Options& options, const FiltersDbStorageImpl& db) {
    flm::FLM::Config cfg;
    cfg.dbDirPath = db.originDir().string();
    cfg.defaultDbDirPath = (options.resources / "filtersdb").string();
    cfg.metadataUrl =
        options.metadataUrl.empty() ? fileUrl(options.resources / "filters" / "filters.json") : options.metadataUrl;
    cfg.i18nURL = fileUrl(options.resources / "filters" / "filters_i18n.json");
    cfg.autoLiftUpDatabase = true;
    cfg.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
    cfg.appName = "Tessiva";
    cfg.version = "1.0";
    return cfg;
}

}  // namespace

PipelineStartup::PipelineStartup(Options options) {
    auto clock = options.clock ? options.clock : runtime::Clock::system();
    auto standardDefaults = options.standardDefaults ? options.standardDefaults : platform::UserDefaults::standard();
    auto groupDefaults = options.groupDefaults ? options.groupDefaults : platform::UserDefaults::groupSuite(kGroupSuiteName);
    auto keychainStore = options.keychain ? options.keychain : std::make_shared<SharedKeychainItemStore>();

    groupFiles_ = std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(options.groupFolder));
    convertedFilters_ = std::make_shared<FiltersStorageImpl>(groupFiles_);
    FiltersDbStorageImpl filtersDb(groupFiles_);

    flm::FLM::Environment environment;
    if (options.flmLibrary) {
        environment.loadFramework = [path = *options.flmLibrary] { return flm::FrameworkLibrary::load(path); };
    }
    environment.clock = clock;
    flm_ = std::make_shared<flm::FLM>(filterListManagerConfig(options, filtersDb), std::weak_ptr<flm::FLMDelegate>{},
                                      environment);
    const auto constants = flm_->constants();

    rulesStorage_ = std::make_shared<SafariFiltersStorageImpl>(convertedFilters_);
    webExtension_ = std::make_shared<engine::WebExtension>(
        convertedFilters_->originDir(),
        std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    host_ = makeContentBlockerHost(*convertedFilters_, ContentBlockerHostPaths::inGroupFolder(options.groupFolder));

    auto statusManager =
        std::make_shared<SafariExtensionStatusManagerImpl>(SafariExtensionStatusManagerImpl::hostQuery(host_), clock);
    stateService_ = std::make_shared<SafariExtensionStateServiceImpl>(
        std::make_shared<EventBusImpl>(), statusManager,
        std::make_shared<SafariExtensionStateStorageImpl>(standardDefaults));

    converter_ = std::make_shared<SafariConverterImpl>(
        std::make_shared<FiltersConverterImpl>(std::make_shared<converter::ContentBlockerConverter>()), rulesStorage_,
        std::make_shared<WebExtensionRulesBuilder>(webExtension_),
        GroupingIds{constants.userRulesId, constants.specialGroupId, constants.customGroupId}, stateService_);
    extensionManager_ = std::make_shared<SafariExtensionManagerImpl>(
        stateService_, SafariExtensionManagerImpl::defaultOperations(host_, clock));

    auto userSettings = std::make_shared<UserSettings>(standardDefaults);
    auto sharedSettings = std::make_shared<SharedSettingsStorageImpl>(groupDefaults);
    updater_ = std::make_shared<SafariFiltersUpdaterImpl>(
        flm_, converter_, rulesStorage_, extensionManager_,
        std::make_shared<SafariUpdateSettingsImpl>(userSettings, sharedSettings), clock);

    auto updateService = std::make_shared<FiltersUpdateServiceImpl>(
        flm_, std::make_shared<FiltersUpdateModeProviderImpl>(userSettings));
    FiltersSupervisorDependencies dependencies;
    dependencies.safariFiltersStorage = rulesStorage_;
    dependencies.safariFiltersUpdater = updater_;
    dependencies.filtersUpdateService = updateService;
    dependencies.filtersManager = flm_;
    dependencies.userSettingsService = std::make_shared<UserSettingsServiceImpl>(
        std::make_shared<Keychain>(keychainStore), userSettings, nullptr, sharedSettings,
        std::make_shared<SharedKeychainStorageImpl>(keychainStore), updateService, standardDefaults);
    dependencies.eventBus = std::make_shared<EventBusImpl>();
    dependencies.mailFiltersUpdater = std::make_shared<MailFiltersUpdaterNoOp>();
    FiltersSupervisorEnvironment environmentOfSupervisor;
    environmentOfSupervisor.groupRoot = options.groupFolder;
    environmentOfSupervisor.clock = clock;
    supervisor_ = FiltersSupervisorImpl::create(std::move(dependencies), std::move(environmentOfSupervisor));
}

PipelineStartup::~PipelineStartup() { stop(); }

void PipelineStartup::start() {
    LogInfo("[Safari] filters pipeline starting, group folder " + groupFiles_->originDir().string());
    supervisor_->start();
}

void PipelineStartup::stop() {
    if (supervisor_ && supervisor_->isStarted()) supervisor_->stop();
}

}  // namespace tessiva::app
