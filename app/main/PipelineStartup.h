#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/locator/ServiceLocator.h"

namespace tessiva::app {

// The main program's filters pipeline over the service locator: the filter-list
// manager over the bundled catalogue, the filters supervisor, the Safari update with
// its converter, rule files, engine and content-blocker host, and the blocker states.
class PipelineStartup {
public:
    struct Options {
        std::filesystem::path groupFolder;  // the application-group container
        std::optional<std::string> flmLibrary;  // the bundle's library when none
        std::string metadataUrl;            // the bundled catalogue when empty
        std::shared_ptr<platform::UserDefaults> standardDefaults;  // the program's own when none
        std::shared_ptr<platform::UserDefaults> groupDefaults;     // the group suite when none
        std::shared_ptr<KeychainItemStore> keychain;               // the product keychain when none
        std::shared_ptr<runtime::Clock> clock;                     // the system clock when none
        std::optional<runtime::Executor> mainExecutor;             // the worker pool when none
        std::shared_ptr<ApplicationTerminator> terminator;         // none: nothing can end the loop
        // Whether the end cancels the blockers' update under way and waits until its
        // work has ended. A process that ends without destroying its static objects may
        // leave it to the process's end and quit at once.
        bool endWaitsForUpdate = true;
    };

    explicit PipelineStartup(Options options);
    ~PipelineStartup();

    // Starts the supervisor: a first Safari update when rule files are missing, the
    // scheduled filter updates, and updates whenever filters change.
    void start();
    void stop();

    ServiceLocator& locator() { return *locator_; }
    std::shared_ptr<flm::FLM> filterListManager() const { return locator_->filterListManager(); }
    std::shared_ptr<FiltersSupervisorImpl> supervisor() const { return locator_->filtersSupervisor(); }
    std::shared_ptr<SafariFiltersUpdaterImpl> updater() const { return locator_->safariFiltersUpdater(); }
    std::shared_ptr<SafariFiltersStorageImpl> rulesStorage() const {
        return std::dynamic_pointer_cast<SafariFiltersStorageImpl>(locator_->safariFiltersStorage());
    }
    std::shared_ptr<engine::WebExtension> webExtension() const { return locator_->webExtension(); }
    std::shared_ptr<platform::ContentBlockerHost> contentBlockerHost() const {
        return locator_->coreDIContainer().contentBlockerHost;
    }
    std::shared_ptr<SafariExtensionStateServiceImpl> stateService() const {
        return locator_->safariExtensionStateService();
    }
    std::filesystem::path convertedFiltersFolder() const { return locator_->environment().sharedFiltersStorage->originDir(); }

private:
    std::unique_ptr<ServiceLocator> locator_;
    bool endWaitsForUpdate_ = true;
};

}  // namespace tessiva::app
