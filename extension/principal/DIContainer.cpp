#include "extension/principal/DIContainer.h"

#include "app/storage/webextension/WebExtensionDIContainer.h"
#include "extension/host/SafariAppImpl.h"
#include "extension/principal/InterimActors.h"
#include "helper/CrashReporting.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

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
    safariApp = std::make_shared<SafariAppImpl>(environment.browser);
    if (environment.setUpDiagnostics) {
        constexpr auto identity = ProcessIdentity::safariExtension;
        setUpLogging(identity, std::filesystem::path(app::logFilePath()).parent_path());
        helper::startCrashReporting(identity);
    }
    safariApiInteractor = environment.safariApiInteractor;
    auto webExtension = environment.webExtension ? environment.webExtension
                                                 : app::WebExtensionDIContainer::shared().webExtension;
    advancedBlockerHandler = std::make_shared<AdvancedBlockerHandlerImpl>(webExtension, sharedSettingsStorage);
    effectRunner = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
        .safariApi = safariApiInteractor,
        .mainAppDiscovery = mainAppDiscovery,
        .safariApp = safariApp,
        // The popover is not shown by this program; there is nothing to close.
        .dismissPopover = [] {},
        .mainExecutor = environment.mainExecutor,
        .appearance = nullptr,
    });
    popupStore = PopupStore::make(Store::State{}, effectRunner);
    popupViewState = PopupViewState::make(popupStore, environment.mainExecutor);
    companionScript = std::make_shared<CompanionScript>(environment.companionScriptPath);
    statisticsStore = openStatisticsStore(environment);
    actors = makeInterimActors(sharedSettingsStorage);
}

DIContainer& DIContainer::shared(const std::function<ContainerEnvironment()>& environment) {
    static BuiltOnce<DIContainer> container;
    return container.get([&] { return std::make_unique<DIContainer>(environment()); });
}

HandlerServices DIContainer::handlerServices() const {
    return HandlerServices{
        .safariApi = safariApiInteractor,
        .sharedSettingsStorage = sharedSettingsStorage,
        .advancedBlockerHandler = advancedBlockerHandler,
        .appDiscovery = mainAppDiscovery,
        .safariApp = safariApp,
        .companionScript = companionScript,
        .actors = actors,
    };
}

}  // namespace tessiva::extension
