#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/pipeline/conversion/SafariConverter.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/updater/SafariFiltersUpdaterImpl.h"
#include "app/storage/folders/FileStorage.h"
#include "engine/WebExtension.h"
#include "flm/client/FLM.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// The main program's filters pipeline, put together by hand until the service locator
// takes this over: the filter-list manager over the bundled catalogue, the filters
// supervisor, the Safari update with its converter, rule files, engine and content-
// blocker host, and the blocker state service.
class PipelineStartup {
public:
    struct Options {
        std::filesystem::path groupFolder;  // the application-group container
        std::filesystem::path resources;    // share/tessiva of the bundle
        std::optional<std::string> flmLibrary;  // the bundle's library when none
        std::string metadataUrl;            // the bundled catalogue when empty
        std::shared_ptr<platform::UserDefaults> standardDefaults;  // the program's own when none
        std::shared_ptr<platform::UserDefaults> groupDefaults;     // the group suite when none
        std::shared_ptr<KeychainItemStore> keychain;               // the product keychain when none
        std::shared_ptr<runtime::Clock> clock;                     // the system clock when none
    };

    explicit PipelineStartup(Options options);
    ~PipelineStartup();

    // Starts the supervisor: a first Safari update when rule files are missing, the
    // scheduled filter updates, and updates whenever filters change.
    void start();
    void stop();

    const std::shared_ptr<flm::FLM>& filterListManager() const { return flm_; }
    const std::shared_ptr<FiltersSupervisorImpl>& supervisor() const { return supervisor_; }
    const std::shared_ptr<SafariFiltersUpdaterImpl>& updater() const { return updater_; }
    const std::shared_ptr<SafariFiltersStorageImpl>& rulesStorage() const { return rulesStorage_; }
    const std::shared_ptr<engine::WebExtension>& webExtension() const { return webExtension_; }
    const std::shared_ptr<platform::ContentBlockerHost>& contentBlockerHost() const { return host_; }
    const std::shared_ptr<SafariExtensionStateServiceImpl>& stateService() const { return stateService_; }
    std::filesystem::path convertedFiltersFolder() const { return convertedFilters_->originDir(); }

private:
    std::shared_ptr<GroupFolderFileServiceImpl> groupFiles_;
    std::shared_ptr<FiltersStorageImpl> convertedFilters_;
    std::shared_ptr<flm::FLM> flm_;
    std::shared_ptr<SafariFiltersStorageImpl> rulesStorage_;
    std::shared_ptr<engine::WebExtension> webExtension_;
    std::shared_ptr<platform::ContentBlockerHost> host_;
    std::shared_ptr<SafariExtensionStateServiceImpl> stateService_;
    std::shared_ptr<SafariConverterImpl> converter_;
    std::shared_ptr<SafariExtensionManagerImpl> extensionManager_;
    std::shared_ptr<SafariFiltersUpdaterImpl> updater_;
    std::shared_ptr<FiltersSupervisorImpl> supervisor_;
};

}  // namespace tessiva::app
