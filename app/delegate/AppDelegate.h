#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/async/RestartableService.h"
#include "app/core/events/EventBus.h"
#include "app/core/lifecycle/AppAlert.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/delegate/DelegatePorts.h"
#include "app/loginitem/LoginItemService.h"
#include "app/services/protection/AppMetadata.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "app/storage/settings/UserSettings.h"
#include "app/support/crashservice/CrashReportHelper.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// Everything the delegate is given; each is required where it is used.
struct AppDelegateDependencies {
    std::shared_ptr<services::AppMetadata> appMetadata;
    // Starts the extension API on the provider's own work queue and returns when it has.
    std::function<void()> startExtensionApi;
    std::shared_ptr<LoginItemService> loginItemService;
    std::function<std::shared_ptr<UrlSchemesProcessor>()> urlSchemesProcessorInjector;
    std::shared_ptr<DelegateWindows> windows;
    std::shared_ptr<services::StatusBarItemController> statusBarItemController;
    std::function<runtime::Task<void>()> startTelemetrySession;
    std::shared_ptr<EventBus> eventBus;
    std::shared_ptr<services::ProtectionService> protectionService;
    std::shared_ptr<UserSettingsManager> userSettings;
    std::function<void()> registerSettingsDefaults;
    std::shared_ptr<LegacyMigrationService> legacyMigrationService;
    // The numbered data migrations ("appDataVersion"), given the first-run flag.
    std::function<void(bool firstRun)> runVersionedMigrations;
    std::shared_ptr<CrashReportHelper> crashReportHelper;
    // Starts crash reporting; the helper calls its end-of-start closure once it has.
    std::function<void()> startCrashReporting;
    std::function<runtime::Task<void>()> startURLFilterService;
    std::shared_ptr<RestartableService> metricKitSubscriber;
    // Creates the tray panel's controller over the window controller and the menu-bar
    // icon, and makes it the icon's click delegate.
    std::function<std::shared_ptr<TrayWindow>()> makeTrayWindowController;
    std::shared_ptr<DelegateShell> shell;
    // Modal alerts, registered with the window registry while they show.
    std::shared_ptr<AppAlertPresenter> alerts;
    runtime::Executor mainExecutor;  // the main thread's loop
    std::shared_ptr<runtime::Clock> clock;
    // The folder bundles are installed to; a bundle elsewhere refuses to run.
    std::filesystem::path applicationsFolder;
    // Once the start-up has run to its end (login item asked for); may be empty.
    std::function<void()> onRunning;
    // Started at login: the start shows no window; the one it would have shown waits
    // for the user's next re-open. The indicator appears all the same.
    bool startHidden = false;
};

// The application's delegate: staged start-up once crash reporting has started, the
// display gate with its wake handling, re-open, opened URLs and the quit flow. Every
// method runs on the main thread; the steps run as tasks on the main executor.
class AppDelegate final : public LoginItemServiceDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    enum class TerminateReply { now, cancel };

    static std::shared_ptr<AppDelegate> create(AppDelegateDependencies dependencies);

    void applicationDidFinishLaunching();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void openUrls(const std::vector<std::string>& urls);
    TerminateReply applicationShouldTerminate();
    bool applicationShouldTerminateAfterLastWindowClosed() const;

    // Asks for termination as the application object does: the delegate's answer
    // decides whether the loop ends now.
    void terminate();
    // The application menu's Quit item.
    void quitFromMenu();
    // Resume-from-sleep and monitor-added notifications.
    void systemDidWake() { wakeDidHappen(); }
    void screensDidWake() { wakeDidHappen(); }

    void registrationSuccessful() override;

    // Nothing on this desktop sends a quit event from a dock.
    static bool isQuitFromDock() { return false; }
    // A plain prefix test on the folder that holds the bundle.
    static bool isInApplicationsFolder(const std::filesystem::path& bundlePath,
                                       const std::filesystem::path& applicationsFolder);

    bool isWaitingForWake() const { return isWaitingForWake_; }
    bool migrationSuccess() const { return migrationSuccess_; }
    bool readyToTerminate() const { return readyToTerminate_; }
    bool firstExitTry() const { return firstExitTry_; }
    // Set when the start-up has reached its end (login item checked).
    bool isRunning() const { return running_; }

    static constexpr auto kWakeRecheckDelay = std::chrono::milliseconds(300);

private:
    explicit AppDelegate(AppDelegateDependencies dependencies) : d_(std::move(dependencies)) {}

    bool checkAppLocation();
    runtime::Task<void> startAppStep0();
    runtime::Task<void> startAppStep1();
    runtime::Task<void> startAppStep2();
    runtime::Task<void> step1Remainder();
    runtime::Task<void> runStep2ThenLoginItem();
    runtime::Task<void> refreshStatusIcon();
    // Shows a window of the start now, or keeps it for the next re-open when started hidden.
    void showAtStart(std::function<void()> show, const char* what);
    void checkLoginItem();
    void startExtensionApi();
    void resumeIfDisplaysReady();
    void wakeDidHappen();
    void runQuitFlow();
    void terminateFromFlow();
    void spawnOnMain(runtime::Task<void> task, const char* what);

    AppDelegateDependencies d_;
    std::shared_ptr<TrayWindow> trayWindowController_;
    bool performQuit_ = false;
    bool firstExitTry_ = true;
    bool readyToTerminate_ = false;
    bool migrationSuccess_ = false;
    bool isWaitingForWake_ = false;
    bool running_ = false;
    std::function<void()> pendingStartStep1Remainder_;
    // The window a hidden start held back, shown on the next re-open.
    std::function<void()> heldBackWindow_;
};

}  // namespace tessiva::app
