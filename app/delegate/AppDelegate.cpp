/*
 * Takes the application from launch to quit on the main executor. Launch checks the location and
 * waits for the crash helper's callback; then step 0 migrates, step 1 prepares the settings, and
 * once a display is ready the rest, step 2 and the login item follow. The migration result from
 * step 0 decides in step 2 between onboarding and settings. Callbacks into the delegate hold a
 * weak pointer, its coroutines a strong one. A quit that needs a question is first cancelled, then
 * asked about in a posted flow, which calls terminate() again with readyToTerminate_ set.
 */
#include "app/delegate/AppDelegate.h"

#include <asio/post.hpp>
#include <stdexcept>

#include "app/storage/settings/Theme.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

namespace {

using webui::ModuleId;

// 0001-01-01 UTC: an installation that was there before (or was migrated) is not new.
constexpr double kDistantPastUnixSeconds = -62135596800.0;

// Turns a missing dependency into a std::logic_error that names it at the point of use, instead of
// a null dereference.
template <class T>
T& required(const std::shared_ptr<T>& dependency, const char* name) {
    if (!dependency) throw std::logic_error(std::string("AppDelegate: missing dependency ") + name);
    return *dependency;
}

// The same check for closures. It returns a reference to the stored closure, so required(...)()
// calls it without a copy.
template <class F>
const F& required(const F& closure, const char* name) {
    if (!closure) throw std::logic_error(std::string("AppDelegate: missing dependency ") + name);
    return closure;
}

// Keeps 1 and 2 and maps everything else to 0, so an unexpected stored value such as 7 does not
// reach the cast to Theme.
int appearanceValue(int64_t themeOption) {
    return themeOption == 2 ? 2 : themeOption == 1 ? 1 : 0;
}

}  // namespace

// The delegate must be owned by a shared_ptr: without one, shared_from_this() throws and
// weak_from_this() gives an empty pointer, so the start-up callbacks would do nothing.
std::shared_ptr<AppDelegate> AppDelegate::create(AppDelegateDependencies dependencies) {
    return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(dependencies)));
}

bool AppDelegate::isInApplicationsFolder(const std::filesystem::path& bundlePath,
                                         const std::filesystem::path& applicationsFolder) {
    // Compares the parent folder by prefix, so subfolders count: for "/Applications", a bundle at
    // "/Applications/Tools/X.app" has the parent "/Applications/Tools" and passes.
    const std::string folder = bundlePath.parent_path().string();
    return folder.starts_with(applicationsFolder.string());
}

// The completion handler keeps the bare pointer `what` until the task ends, so pass a string
// literal, as the callers here do. An exception leaving the task is reported there.
void AppDelegate::spawnOnMain(runtime::Task<void> task, const char* what) {
    runtime::spawn(d_.mainExecutor, std::move(task), [what](std::exception_ptr error) {
        if (error) runtime::reportUnhandledException(error, what);
    });
}

void AppDelegate::applicationDidFinishLaunching() {
    LogInfo("Did finish launching with notification: NSApplicationDidFinishLaunchingNotification");
    if (!checkAppLocation()) {
        terminate();
        return;
    }
    LogInfo("Application Started! Version: 3.0");

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Set before startCrashReporting runs below, so the callback that begins the start-up is in
    // place however early the helper fires.
    required(d_.crashReportHelper, "crashReportHelper").setOnEndStart([weak] {
        auto self = weak.lock();
        if (!self) return;
        // Posted, so that step 0 begins on the main executor whichever thread the helper calls
        // from.
        asio::post(self->d_.mainExecutor, [weak] {
            if (auto self = weak.lock()) self->spawnOnMain(self->startAppStep0(), "start-up");
        });
    });
    required(d_.startCrashReporting, "startCrashReporting")();

    // Must come before the icon refresh, which does nothing without a tray controller.
    trayWindowController_ = required(d_.makeTrayWindowController, "makeTrayWindowController")();
    spawnOnMain(refreshStatusIcon(), "status icon");
}

runtime::Task<void> AppDelegate::refreshStatusIcon() {
    // Not read again: it keeps the delegate alive while the coroutine is suspended. The other
    // coroutines here do the same.
    auto self = shared_from_this();
    if (trayWindowController_) co_await required(d_.statusBarItemController, "statusBarItemController").updateStatusBarIcon();
}

bool AppDelegate::checkAppLocation() {
    LogDebug("Starting app location check");
    const auto bundle = required(d_.shell, "shell").bundlePath();
    // An empty bundle path counts as a wrong location and is logged with an empty folder.
    const std::string folder = bundle.empty() ? std::string() : bundle.parent_path().string();
    if (!bundle.empty() && isInApplicationsFolder(bundle, d_.applicationsFolder)) {
        LogInfo("App is running from the expected location: " + folder);
        return true;
    }
    LogWarn("App is running outside of " + d_.applicationsFolder.string() + ": " + folder);
    AppAlertSpec alert;
    alert.style = AppAlertSpec::Style::warning;
    alert.messageKey = "error_running_app";
    alert.informativeKey = "error_running_app_message";
    alert.firstButtonKey = "close_button";
    required(d_.alerts, "alerts").runModal(alert);
    return false;
}

runtime::Task<void> AppDelegate::startAppStep0() {
    auto self = shared_from_this();
    LogInfo("Start App Step 0");
    required(d_.metricKitSubscriber, "metricKitSubscriber").start();
    // A migration that throws does not stop the start-up; it counts as no migration.
    try {
        migrationSuccess_ = co_await required(d_.legacyMigrationService, "legacyMigrationService").tryMigrate();
    } catch (...) {
        LogError("Could not migrate: " + describeError(std::current_exception()));
        migrationSuccess_ = false;
    }
    auto& metadata = required(d_.appMetadata, "appMetadata");
    // Written once, while no date is stored. With firstRun true and a successful migration, isNew
    // is false and the distant past is stored, so a migrated user does not look like a new one.
    if (!metadata.firstStartDate()) {
        const bool isNew = required(d_.userSettings, "userSettings").firstRun() && !migrationSuccess_;
        const double seconds =
            isNew ? std::chrono::duration<double>(d_.clock->wallNow().time_since_epoch()).count() : kDistantPastUnixSeconds;
        metadata.setFirstStartDate(SettingsDate{seconds});
    }
    co_await required(d_.startURLFilterService, "startURLFilterService")();
    co_await startAppStep1();
}

runtime::Task<void> AppDelegate::startAppStep1() {
    auto self = shared_from_this();
    LogInfo("Start App Step 1");
    // Registered before the settings are read below, so those reads see the defaults.
    required(d_.registerSettingsDefaults, "registerSettingsDefaults")();
    auto& settings = required(d_.userSettings, "userSettings");
    // Repeated at each start while firstRun stays true, so a value changed before the first run is
    // over is set back to true.
    if (settings.firstRun()) {
        settings.setBrakvelExtra(true);
        settings.setRealTimeFiltersUpdate(true);
    }
    required(d_.runVersionedMigrations, "runVersionedMigrations")(settings.firstRun());
    co_await required(d_.startTelemetrySession, "startTelemetrySession")();

    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // Used right away or kept for later, hence the weak pointer: a stored strong one would make
    // the delegate own itself.
    auto remainder = [weak] {
        if (auto self = weak.lock()) self->spawnOnMain(self->step1Remainder(), "start-up");
    };
    if (required(d_.shell, "shell").areDisplaysReady()) {
        remainder();
    } else {
        LogInfo("No usable display yet: the rest of the start-up waits for a screen");
        // The flag and the closure belong together: resumeIfDisplaysReady() tests the one and runs
        // the other.
        isWaitingForWake_ = true;
        pendingStartStep1Remainder_ = std::move(remainder);
    }
}

runtime::Task<void> AppDelegate::step1Remainder() {
    auto self = shared_from_this();
    d_.shell->installApplicationMenu();
    d_.shell->setAccessoryActivationPolicy();
    d_.shell->observeEffectiveAppearance([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        // Posts the theme option the user has stored, read at the time of the change, not the
        // appearance the system reports.
        const Theme theme = static_cast<Theme>(appearanceValue(self->d_.userSettings->themeOption()));
        self->d_.eventBus->post(AppEvent::effectiveThemeChanged, std::any(theme));
    });
    spawnOnMain(runStep2ThenLoginItem(), "start-up");
    co_return;
}

runtime::Task<void> AppDelegate::runStep2ThenLoginItem() {
    auto self = shared_from_this();
    // An exception in step 2 skips the login item and the running mark, and ends in the report
    // made by spawnOnMain().
    co_await startAppStep2();
    checkLoginItem();
    running_ = true;
    if (d_.onRunning) d_.onRunning();
}

runtime::Task<void> AppDelegate::startAppStep2() {
    auto self = shared_from_this();
    LogInfo("Start App Step 2");
    auto& settings = required(d_.userSettings, "userSettings");
    auto& windows = required(d_.windows, "windows");
    // A new user gets onboarding and nothing more: the tray is not preloaded, protection is not
    // started and firstRun stays set.
    if (settings.firstRun() && !migrationSuccess_) {
        // Captures the windows by value, because a hidden start keeps the closure after this
        // coroutine has ended.
        showAtStart([windows = d_.windows] { windows->show(ModuleId::onboarding); }, "onboarding");
        d_.shell->applyAppearance(appearanceValue(settings.themeOption()));
        co_return;
    }
    // After the branch above, firstRun can be true here only with a successful migration, which
    // ends the first run without onboarding.
    if (settings.firstRun()) {
        settings.setFirstRun(false);
        co_await required(d_.statusBarItemController, "statusBarItemController").updateStatusBarIcon();
    }
    windows.preload(ModuleId::tray);
    co_await required(d_.protectionService, "protectionService").startProtectionIfEnabled();
    if (migrationSuccess_) {
        showAtStart(
            [windows = d_.windows, bus = d_.eventBus] {
                windows->show(ModuleId::settings);
                required(bus, "eventBus").post(AppEvent::settingsPageRequested, std::any(std::string("migration")));
            },
            "the settings");
    }
    d_.shell->applyAppearance(appearanceValue(settings.themeOption()));
}

// Holds a single window, which is enough because step 2 calls this at most once per start. The
// kept window is shown by applicationShouldHandleReopen().
void AppDelegate::showAtStart(std::function<void()> show, const char* what) {
    if (!d_.startHidden) {
        show();
        return;
    }
    LogInfo(std::string("Started hidden: ") + what + " shows on the next re-open");
    heldBackWindow_ = std::move(show);
}

void AppDelegate::checkLoginItem() {
    auto& loginItem = required(d_.loginItemService, "loginItemService");
    // Set before registering, so that a success reported later reaches registrationSuccessful(),
    // which then starts the extension API that a failed registration leaves out.
    loginItem.setDelegate(weak_from_this());
    if (loginItem.registerLoginItem()) {
        startExtensionApi();
        return;
    }
    LogError("Can't register item");
    required(d_.eventBus, "eventBus").post(AppEvent::loginItemStateChange, std::any(false));
}

void AppDelegate::registrationSuccessful() {
    // The login-item service calls from its own queue.
    asio::post(d_.mainExecutor, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self) return;
        LogWarn("LoginItem Registration Successful");
        required(self->d_.eventBus, "eventBus").post(AppEvent::loginItemStateChange, std::any(true));
        self->startExtensionApi();
    });
}

void AppDelegate::startExtensionApi() { required(d_.startExtensionApi, "startExtensionApi")(); }

void AppDelegate::resumeIfDisplaysReady() {
    if (!isWaitingForWake_ || !d_.shell->areDisplaysReady()) return;
    isWaitingForWake_ = false;
    // Flag and closure are cleared before the call, so a second wake cannot run the rest of the
    // start-up twice.
    auto remainder = std::move(pendingStartStep1Remainder_);
    pendingStartStep1Remainder_ = nullptr;
    LogInfo("A display is ready: the start-up goes on");
    if (remainder) remainder();
}

// Tries now and once more after the delay. Whichever try finds a display first goes on; the other
// stops at the isWaitingForWake_ test.
void AppDelegate::wakeDidHappen() {
    resumeIfDisplaysReady();
    // A display is often not ready at the moment of the notification.
    d_.clock->schedule(kWakeRecheckDelay, [weak = weak_from_this(), executor = d_.mainExecutor] {
        asio::post(executor, [weak] {
            if (auto self = weak.lock()) self->resumeIfDisplaysReady();
        });
    });
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    LogDebug("applicationShouldHandleReopen(_:hasVisibleWindows:)");
    if (hasVisibleWindows) return true;
    if (d_.shell->isRegularWithoutWindows()) d_.shell->setAccessoryActivationPolicy();
    // A window held back by a hidden start goes first, and once only: it is moved out before it is
    // shown. Later re-opens get onboarding during the first run, otherwise the tray window.
    if (heldBackWindow_) {
        auto show = std::move(heldBackWindow_);
        heldBackWindow_ = nullptr;
        show();
    } else if (required(d_.userSettings, "userSettings").firstRun()) {
        required(d_.windows, "windows").show(ModuleId::onboarding);
    } else if (trayWindowController_) {
        asio::post(d_.mainExecutor, [tray = trayWindowController_] { tray->showTrayWindow(); });
    }
    return false;
}

void AppDelegate::openUrls(const std::vector<std::string>& urls) {
    LogDebug("application(_:open:) " + std::to_string(urls.size()) + " URL(s)");
    auto processor = required(d_.urlSchemesProcessorInjector, "urlSchemesProcessorInjector")();
    required(processor, "urlSchemesProcessor").processUrl(urls);
}

// Ends at once in the first run, with protection off, after the quit flow has agreed, or when the
// request came from neither the menu nor the Dock. What remains is a user's quit with protection
// on: it is cancelled and the quit flow decides.
AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (required(d_.userSettings, "userSettings").firstRun()) return TerminateReply::now;
    if (!required(d_.protectionService, "protectionService").isProtectionEnabled()) return TerminateReply::now;
    if (readyToTerminate_) return TerminateReply::now;
    if (!performQuit_ && !isQuitFromDock()) return TerminateReply::now;
    // Used up here, so that a later request from elsewhere is not taken for a menu quit.
    performQuit_ = false;
    // Posted, so the cancel reply is returned before the flow opens its modal alert.
    asio::post(d_.mainExecutor, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runQuitFlow();
    });
    return TerminateReply::cancel;
}

// Closing the onboarding window in the first run ends the application; after the first run,
// closing the last window leaves it running.
bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return d_.userSettings->firstRun() && d_.windows->hasHost(ModuleId::onboarding);
}

void AppDelegate::terminate() {
    if (applicationShouldTerminate() == TerminateReply::now) {
        LogInfo("Application terminates");
        required(d_.shell, "shell").stopLoop();
    }
}

void AppDelegate::quitFromMenu() {
    performQuit_ = true;
    terminate();
}

void AppDelegate::terminateFromFlow() {
    // Set before the posted terminate() runs, so that its check answers "now" instead of starting
    // the flow again.
    readyToTerminate_ = true;
    asio::post(d_.mainExecutor, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->terminate();
    });
}

void AppDelegate::runQuitFlow() {
    auto& windows = required(d_.windows, "windows");
    auto& settings = required(d_.userSettings, "userSettings");
    if (windows.hasHost(ModuleId::tray)) windows.hide(ModuleId::tray);

    // 1 quits without asking. 2 first tries to get by with hiding windows. Other values go
    // straight to the alert.
    const int64_t quitOption = settings.quitOption();
    if (quitOption == 1) {
        terminateFromFlow();
        return;
    }
    if (quitOption == 2) {
        // Under option 2 the first try hides the settings and stops here if one of the three
        // windows is still visible. With none visible, and on each later try, the alert is shown.
        if (firstExitTry_) {
            firstExitTry_ = false;
            if (windows.hasHost(ModuleId::settings)) windows.hide(ModuleId::settings);
            const bool anyVisible = windows.isVisible(ModuleId::tray) || windows.isVisible(ModuleId::settings) ||
                                    windows.isVisible(ModuleId::onboarding);
            if (anyVisible) return;
        }
    } else {
        // Also used up here: if the user picks option 2 in the alert below, the next quit asks
        // again without the hiding step.
        firstExitTry_ = false;
    }

    const AppAlertSpec alert = AppAlertSpec::terminate(quitOption);
    LogInfo("Quit flow: asking whether to quit or keep running");
    const AppAlertAnswer answer = required(d_.alerts, "alerts").runModalWithAnswer(alert);
    LogInfo("Quit flow: answered " + std::to_string(answer.response) +
            (answer.suppressionChecked ? ", do not ask again" : ""));
    // The tick counts only if the alert offers the suppression box, that is, has a key for it.
    const bool suppressed = !alert.suppressionKey.empty() && answer.suppressionChecked;

    // The second button quits, the first keeps running. With the box ticked the choice is stored
    // as well: 1 for quitting, 2 for keeping on. The first button without a tick matches no branch
    // and changes no setting.
    if (suppressed && answer.response == kAlertSecondButtonReturn) {
        settings.setQuitOption(1);
        terminateFromFlow();
    } else if (suppressed && answer.response == kAlertFirstButtonReturn) {
        settings.setQuitOption(2);
    } else if (!suppressed && answer.response == kAlertSecondButtonReturn) {
        terminateFromFlow();
    }
    // Still reached after a decision to quit, because terminateFromFlow() only posts the
    // termination.
    if (windows.hasHost(ModuleId::settings)) windows.hide(ModuleId::settings);
}

}  // namespace tessiva::app
