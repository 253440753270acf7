/*
 * Lets tests drive the delegate without a toolkit, a real clock or real services. The fakes append
 * what they are asked to one journal of strings, so a test can check order across windows, alerts
 * and services, and public fields set their answers. The rig builds the fakes, wires them into a
 * delegate and runs its tasks on an io_context. A test calls make first, then launchAndStart or
 * its own steps with runUntilIdle, and reads the journal.
 */
#pragma once

#include <asio/io_context.hpp>

#include <any>
#include <deque>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/delegate/AppDelegate.h"
#include "app/services/protection/AppMetadata.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::testing {

using webui::ModuleId;

// Everything the delegate asks of the outside world, in the order asked.
using Journal = std::vector<std::string>;

// Serves as both the shell and the alert presenter, so alerts and shell requests land in the same
// journal. The journal is held by reference and must outlive the fake.
class FakeShell final : public DelegateShell, public AppAlertPresenter {
public:
    explicit FakeShell(Journal& journal) : journal_(journal) {}
    std::filesystem::path bundlePath() const override { return bundle; }
    bool areDisplaysReady() const override { return displaysReady; }
    int runModal(const AppAlertSpec& alert) override { return runModalWithAnswer(alert).response; }
    AppAlertAnswer runModalWithAnswer(const AppAlertSpec& alert) override {
        // Journaled before the check for an answer, so an unexpected alert still shows up in the
        // journal. The suffix tells whether the alert offered a suppression check box.
        journal_.push_back("alert " + alert.messageKey + (alert.suppressionKey.empty() ? "" : " +suppression"));
        // Answers are used strictly in order, whatever the message key, and running out throws: a
        // test must queue one for each alert it expects.
        if (answers.empty()) throw std::logic_error("no scripted answer for " + alert.messageKey);
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void stopLoop() override { journal_.push_back("stop loop"); }
    void installApplicationMenu() override { journal_.push_back("menu"); }
    // Kept rather than called; a test calls appearanceChanged itself to play a change of the
    // system's appearance.
    void observeEffectiveAppearance(std::function<void()> onChange) override { appearanceChanged = std::move(onChange); }
    void applyAppearance(int themeOption) override { journal_.push_back("appearance " + std::to_string(themeOption)); }
    // Fixed answer, not tied to FakeWindows: it stays false even after a window was shown there.
    bool hasVisibleWindows() const override { return false; }
    void setAccessoryActivationPolicy() override { journal_.push_back("accessory"); }
    bool isRegularWithoutWindows() const override { return false; }

    // Lies under the rig's applications folder, "/opt/apps", so the prefix test on the location
    // passes. A test of the refusal sets another path before launch.
    std::filesystem::path bundle = "/opt/apps/Tessiva/bundle";
    bool displaysReady = true;
    std::deque<AppAlertAnswer> answers;
    std::function<void()> appearanceChanged;

private:
    Journal& journal_;
};

// Tracks hosts and visibility as two sets: preload adds a host only, show adds both, and hide
// removes visibility but keeps the host. The sets are public, so a test can also fill them
// beforehand.
class FakeWindows final : public DelegateWindows {
public:
    explicit FakeWindows(Journal& journal) : journal_(journal) {}
    void show(ModuleId m) override {
        journal_.push_back("show " + std::string(webui::rawValue(m)));
        hosts.insert(m);
        visible.insert(m);
    }
    void hide(ModuleId m) override {
        journal_.push_back("hide " + std::string(webui::rawValue(m)));
        visible.erase(m);
    }
    void preload(ModuleId m) override {
        journal_.push_back("preload " + std::string(webui::rawValue(m)));
        hosts.insert(m);
    }
    bool hasHost(ModuleId m) const override { return hosts.contains(m); }
    bool isVisible(ModuleId m) const override { return visible.contains(m); }

    std::set<ModuleId> hosts, visible;

private:
    Journal& journal_;
};

class FakeTray final : public TrayWindow {
public:
    explicit FakeTray(Journal& journal) : journal_(journal) {}
    void showTrayWindow() override { journal_.push_back("show tray panel"); }

private:
    Journal& journal_;
};

class FakeStatusBar final : public services::StatusBarItemController {
public:
    explicit FakeStatusBar(Journal& journal) : journal_(journal) {}
    runtime::Task<void> updateStatusBarIcon() override {
        journal_.push_back("status icon");
        co_return;
    }
    // Leaves no journal entry, unlike the icon update above.
    runtime::Task<void> updateTrayIconVisibilityBySetting() override { co_return; }

private:
    Journal& journal_;
};

class FakeProtection final : public services::ProtectionService {
public:
    explicit FakeProtection(Journal& journal) : journal_(journal) {}
    bool isProtectionEnabled() const override { return enabled; }
    // Journals the request whatever the value of enabled, so the entry shows that the delegate
    // asked, not that protection was on.
    runtime::Task<void> startProtectionIfEnabled() override {
        journal_.push_back("start protection");
        co_return;
    }
    // Changes the flag without a journal entry; a test checks enabled instead.
    runtime::Task<void> setProtectionEnabled(bool value) override {
        enabled = value;
        co_return;
    }
    bool enabled = true;

private:
    Journal& journal_;
};

class FakeLoginItem final : public LoginItemService {
public:
    explicit FakeLoginItem(Journal& journal) : journal_(journal) {}
    // The entry is written before the result is given, so a registration that fails (registers set
    // to false) is journaled too.
    bool registerLoginItem() override {
        journal_.push_back("register login item");
        return registers;
    }
    // Only stored: this fake never reports success by itself, so a test has to lock the weak
    // pointer and call registrationSuccessful.
    void setDelegate(std::weak_ptr<LoginItemServiceDelegate> d) override { delegate = std::move(d); }
    bool registers = true;
    std::weak_ptr<LoginItemServiceDelegate> delegate;

private:
    Journal& journal_;
};

class FakeMigration final : public LegacyMigrationService {
public:
    // The co_return makes this a coroutine, so the exception is raised inside the task's body and
    // not as a plain throw from an ordinary function. When both flags are set, fails wins.
    runtime::Task<bool> tryMigrate() override {
        if (fails) throw std::runtime_error("unreadable configuration");
        co_return succeeds;
    }
    bool succeeds = false;
    bool fails = false;
};

class FakeCrashHelper final : public CrashReportHelper {
public:
    // Holds the closure until a test calls onEndStart, which lets the test choose the moment crash
    // reporting counts as started.
    void setOnEndStart(std::function<void()> f) override { onEndStart = std::move(f); }
    std::function<void()> onEndStart;
};

class RecordingBus final : public EventBus {
public:
    explicit RecordingBus(Journal& journal) : journal_(journal) {}
    // The pointer form of any_cast gives null on another type instead of throwing, so the three
    // tests can run in turn and at most one matches. A bool payload of true adds " true"; a
    // payload of some other type, or none, leaves just the event's name.
    void post(AppEvent event, std::optional<std::any> payload) override {
        std::string text = "post " + std::string(rawValue(event));
        if (payload) {
            if (auto* b = std::any_cast<bool>(&*payload)) text += *b ? " true" : " false";
            if (auto* s = std::any_cast<std::string>(&*payload)) text += " " + *s;
            if (auto* t = std::any_cast<Theme>(&*payload)) text += " theme " + std::to_string(static_cast<int>(*t));
        }
        journal_.push_back(text);
    }

private:
    Journal& journal_;
};

class RecordingProcessor final : public UrlSchemesProcessor {
public:
    // Keeps one element per call, so two calls with one URL each differ from one call with two.
    void processUrl(const std::vector<std::string>& urls) override { received.push_back(urls); }
    std::vector<std::vector<std::string>> received;
};

class NoMetrics final : public RestartableService {
public:
    bool isStarted() const override { return started; }
    void start() override { started = true; }
    void stop() override { started = false; }
    bool started = false;
};

// A delegate over fakes, with real user settings and metadata in a temporary domain,
// the main loop an io_context run until it has nothing left to do.
struct DelegateRig {
    // Settings and metadata share one defaults store inside the temporary folder, so what one
    // writes there is kept apart from the user's own data.
    explicit DelegateRig(const std::string& name) : dir(name) {
        defaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path() / "defaults");
        settings = std::make_shared<UserSettings>(defaults);
        metadata = std::make_shared<services::AppMetadataImpl>(defaults);
    }

    // The fakes stay reachable through the rig after this call, so their fields can be changed
    // before or after it. onRunning is left unset, which the dependencies allow.
    std::shared_ptr<AppDelegate> make(bool startHidden = false) {
        AppDelegateDependencies d;
        d.startHidden = startHidden;
        d.appMetadata = metadata;
        d.startExtensionApi = [this] { journal.push_back("start extension API"); };
        d.loginItemService = loginItem;
        d.urlSchemesProcessorInjector = [this] { return processor; };
        d.windows = windows;
        d.statusBarItemController = statusBar;
        // A plain lambda that forwards to a static coroutine. Were the lambda itself the
        // coroutine, its captured this would live in the lambda object and be lost if that went
        // away before the task finished.
        d.startTelemetrySession = [this]() -> runtime::Task<void> { return telemetrySession(journal); };
        d.eventBus = bus;
        d.protectionService = protection;
        d.userSettings = settings;
        d.registerSettingsDefaults = [this] { UserSettings::registerDefaults(UserSettings::registeredDefaults(), defaults); };
        d.legacyMigrationService = migration;
        d.runVersionedMigrations = [this](bool firstRun) {
            journal.push_back(std::string("versioned migrations firstRun=") + (firstRun ? "true" : "false"));
        };
        d.crashReportHelper = crash;
        d.startCrashReporting = [this] { journal.push_back("start crash reporting"); };
        d.startURLFilterService = [this]() -> runtime::Task<void> { return urlFilterStart(journal); };
        d.metricKitSubscriber = metrics;
        d.makeTrayWindowController = [this] { return tray; };
        d.shell = shell;
        d.alerts = shell;
        d.mainExecutor = io.get_executor();
        d.clock = clock;
        d.applicationsFolder = "/opt/apps";
        delegate = AppDelegate::create(std::move(d));
        return delegate;
    }

    // The journal reference is a parameter and so is kept in the coroutine's own frame; the
    // journal itself belongs to the rig.
    static runtime::Task<void> telemetrySession(Journal& journal) {
        journal.push_back("telemetry session");
        co_return;
    }
    static runtime::Task<void> urlFilterStart(Journal& journal) {
        journal.push_back("URL filter start");
        co_return;
    }

    // Polls until a pass runs no handler. An io_context that runs out of work stops, and poll then
    // does nothing until restart, hence the restart on each pass. Poll doesn't wait for pending
    // timers, so a delayed step stays pending until its wait is over.
    void runUntilIdle() {
        for (;;) {
            io.restart();
            if (io.poll() == 0) break;
        }
    }
    // Launch, then crash reporting reports its start.
    void launchAndStart() {
        delegate->applicationDidFinishLaunching();
        runUntilIdle();
        // A failed ASSERT returns from this method only; the test that called it goes on unless it
        // checks for the failure.
        ASSERT_TRUE(crash->onEndStart) << "crash reporting was never given its end-of-start closure";
        crash->onEndStart();
        runUntilIdle();
    }
    // Compares whole entries: "alert x" doesn't count "alert x +suppression".
    size_t count(const std::string& entry) const { return std::count(journal.begin(), journal.end(), entry); }
    bool has(const std::string& entry) const { return count(entry) > 0; }

    // Members are destroyed in reverse order: the delegate first, then the fakes, and after them
    // the loop, the journal they refer to and the folder. Keep the journal and the loop above
    // whatever uses them.
    tessiva::testing::TempDir dir;
    Journal journal;
    asio::io_context io;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<UserSettings> settings;
    std::shared_ptr<services::AppMetadataImpl> metadata;
    std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>(journal);
    std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>(journal);
    std::shared_ptr<FakeTray> tray = std::make_shared<FakeTray>(journal);
    std::shared_ptr<FakeStatusBar> statusBar = std::make_shared<FakeStatusBar>(journal);
    std::shared_ptr<FakeProtection> protection = std::make_shared<FakeProtection>(journal);
    std::shared_ptr<FakeLoginItem> loginItem = std::make_shared<FakeLoginItem>(journal);
    std::shared_ptr<FakeMigration> migration = std::make_shared<FakeMigration>();
    std::shared_ptr<FakeCrashHelper> crash = std::make_shared<FakeCrashHelper>();
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>(journal);
    std::shared_ptr<RecordingProcessor> processor = std::make_shared<RecordingProcessor>();
    std::shared_ptr<NoMetrics> metrics = std::make_shared<NoMetrics>();
    std::shared_ptr<AppDelegate> delegate;
};

}  // namespace tessiva::app::testing
