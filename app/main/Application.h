#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/delegate/AppDelegate.h"
#include "app/delegate/headless/HeadlessScript.h"
#include "app/main/Frontend.h"
#include "app/main/PipelineStartup.h"
#include "app/extensionapi/service/SafariApiProvider.h"
#include "app/services/registry/DefaultWebUIServicePorts.h"
#include "app/services/registry/WebUIServices.h"
#include "app/support/crashservice/CrashReportHelper.h"

namespace tessiva::app {

// The main application put together: the locator over the data root, the services, the
// front end (GTK or headless) and the delegate that runs the start-up and the quit flow.
class Application : public ApplicationTerminator, public std::enable_shared_from_this<Application> {
public:
    struct Options {
        std::filesystem::path groupFolder;
        std::filesystem::path bundle;              // the running bundle's folder
        std::filesystem::path applicationsFolder;  // where bundles are installed
        std::optional<std::string> flmLibrary;     // the bundle's library when none
        std::string metadataUrl;                   // the bundled catalogue when empty
        std::shared_ptr<platform::UserDefaults> standardDefaults;  // tests give their own
        std::shared_ptr<platform::UserDefaults> groupDefaults;
        std::shared_ptr<KeychainItemStore> keychain;
        // Page service calls to make once the start-up has finished, as pages would.
        std::deque<HeadlessScript::Call> calls;
        // Started at login: no window at start (see AppDelegateDependencies::startHidden).
        bool startHidden = false;
    };

    static std::shared_ptr<Application> create(Options options, std::unique_ptr<Frontend> frontend);
    ~Application() override;

    // Runs the loop from the launch until the delegate ends it; main thread.
    void run();
    // From any thread: the URLs of a later start (none: the user started it again).
    void handOver(std::vector<std::string> urls);
    // From any thread: SIGINT or SIGTERM, a quit from neither the menu nor a dock.
    void requestTermination();
    // From the signal thread, before requestTermination(): a settings import in the
    // middle of its transaction commits or rolls back first, while the loop still runs
    // (the import needs it). Waits at most kTransactionEndBound; a transaction that
    // still has not ended when the filter-list manager ends is undone from its
    // savepoint at the next start.
    void awaitOpenTransaction();
    static constexpr std::chrono::seconds kTransactionEndBound{20};
    void terminateApplication() override { requestTermination(); }

    ServiceLocator& locator() { return pipeline_->locator(); }
    services::WebUIServices& services() { return services_; }
    const std::shared_ptr<extensionapi::SafariApiProvider>& safariApiProvider() const { return safariApiProvider_; }
    const std::shared_ptr<AppDelegate>& delegate() const { return delegate_; }
    Frontend& frontend() { return *frontend_; }

private:
    Application(Options options, std::unique_ptr<Frontend> frontend);
    void build();
    AppDelegateDependencies delegateDependencies();
    void onMain(std::function<void()> work);
    void connectSettingReactions();
    void runNextCall();

    Options options_;
    std::thread::id mainThread_ = std::this_thread::get_id();
    std::unique_ptr<Frontend> frontend_;
    std::unique_ptr<PipelineStartup> pipeline_;
    services::DefaultWebUIServicePorts made_;
    services::WebUIServices services_;
    std::shared_ptr<extensionapi::SafariApiProvider> safariApiProvider_;
    std::shared_ptr<CrashReportHelperImpl> crashReportHelper_;
    std::shared_ptr<AppDelegate> delegate_;
    bool callsPaused_ = false;  // main thread
};

}  // namespace tessiva::app
