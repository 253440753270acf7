// The staged start-up over fakes: location check, the three steps, the display gate and
// its wake handling, the login item, re-open and opened URLs.
#include <gtest/gtest.h>

#include "app/delegate/tests/DelegateFakes.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app::testing {
namespace {

// True when `expected` appears in `journal` in this order (other entries may lie between).
::testing::AssertionResult inOrder(const Journal& journal, const std::vector<std::string>& expected) {
    // Index of the first expected entry not yet found. A journal entry moves it by at most one, so
    // an entry expected twice must also have been written twice.
    size_t next = 0;
    for (const auto& entry : journal)
        if (next < expected.size() && entry == expected[next]) ++next;
    if (next == expected.size()) return ::testing::AssertionSuccess();
    std::string text;
    for (const auto& entry : journal) text += "\n  " + entry;
    // The entry named is the first one not found after its predecessors; it may well be in the
    // journal, but too early.
    return ::testing::AssertionFailure() << "missing \"" << expected[next] << "\" in order; journal:" << text;
}

TEST(AppLocation, OnlyBundlesUnderTheApplicationsFolderPass) {
    struct Case {
        const char* bundle;
        bool passes;
    };
    const Case cases[] = {
        {"/opt/apps/Tessiva/bundle", true},
        {"/opt/apps/Utilities/Tessiva/bundle", true},  // a sub-folder keeps the prefix
        {"/opt/appsX/bundle", true},                   // a plain prefix test, as documented
        {"/home/user/Downloads/Tessiva/bundle", false},
        {"/opt/bundle", false},
    };
    // The folder is passed in as an argument, so the rule is tested without touching the disk.
    // "/opt/bundle" fails because it shares only "/opt/" with the folder.
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::isInApplicationsFolder(c.bundle, "/opt/apps"), c.passes) << c.bundle;
}

TEST(Startup, OutsideTheApplicationsFolderShowsTheAlertAndTerminates) {
    // The capture has to exist before the launch, as lines logged earlier would be missed.
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    DelegateRig rig("delegate-location");
    rig.shell->bundle = "/home/user/Downloads/Tessiva/bundle";
    rig.shell->answers.push_back({});
    rig.make()->applicationDidFinishLaunching();
    rig.runUntilIdle();
    // The comparison covers the whole journal, so even crash reporting and the status icon must be
    // absent.
    EXPECT_EQ(rig.journal, (Journal{"alert error_running_app", "stop loop"}));
    EXPECT_FALSE(rig.crash->onEndStart) << "nothing starts after the location alert";
    EXPECT_TRUE(logs.contains("App is running outside of /opt/apps: /home/user/Downloads/Tessiva"));
}

TEST(Startup, NothingStartsBeforeCrashReportingReportsItsStart) {
    DelegateRig rig("delegate-crash-first");
    rig.settings->setFirstRun(false);
    // Only the launch callback is called here, not launchAndStart() as in the tests that go
    // through the steps. The start therefore stops after these two entries, waiting for crash
    // reporting.
    rig.make()->applicationDidFinishLaunching();
    rig.runUntilIdle();
    EXPECT_EQ(rig.journal, (Journal{"start crash reporting", "status icon"}));
}

TEST(Startup, ALaterStartRunsEveryStepInOrder) {
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    DelegateRig rig("delegate-later-start");
    rig.settings->setFirstRun(false);
    const SettingsDate earlier{1'600'000'000};
    // A date is stored beforehand so that the check below can tell keeping it from writing a new
    // one.
    rig.metadata->setFirstStartDate(earlier);
    rig.make();
    rig.launchAndStart();
    // The order is the contract: migrations run before the telemetry session, the tray is loaded
    // before protection starts, and the extension API comes last, after the login item.
    EXPECT_TRUE(inOrder(rig.journal, {"start crash reporting", "URL filter start", "versioned migrations firstRun=false",
                                      "telemetry session", "menu", "accessory", "preload tray", "start protection",
                                      "appearance 0", "register login item", "start extension API"}));
    EXPECT_FALSE(rig.has("show onboarding"));
    EXPECT_TRUE(rig.metrics->started);
    EXPECT_EQ(rig.metadata->firstStartDate(), earlier) << "an existing first start date is kept";
    EXPECT_TRUE(rig.delegate->isRunning());
    for (const char* line : {"Application Started! Version: 3.0", "Start App Step 0", "Start App Step 1", "Start App Step 2"})
        EXPECT_TRUE(logs.contains(line)) << line;
}

// First runs: onboarding unless the older product's settings were taken over.
TEST(Startup, FirstRunTable) {
    struct Case {
        const char* name;
        bool migrates, migrationThrows;
        bool onboarding;
    };
    // A migration that throws must lead to the same start as one that finds nothing to take over,
    // apart from the logged error. Only a successful one skips onboarding.
    const Case cases[] = {
        {"no migration", false, false, true},
        {"migration fails", false, true, true},
        {"migration succeeds", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessiva::testing::ScopedLogCapture logs(LogLevel::info);
        // The first-run flag is not set here: the rig starts out as a first run.
        DelegateRig rig("delegate-first-run");
        rig.migration->succeeds = c.migrates;
        rig.migration->fails = c.migrationThrows;
        rig.make();
        rig.launchAndStart();

        EXPECT_TRUE(rig.settings->brakvelExtra());
        EXPECT_TRUE(rig.settings->realTimeFiltersUpdate());
        EXPECT_TRUE(rig.has("versioned migrations firstRun=true"));
        EXPECT_TRUE(rig.has("register login item")) << "the login item is checked after onboarding too";
        EXPECT_EQ(rig.delegate->migrationSuccess(), c.migrates);
        ASSERT_TRUE(rig.metadata->firstStartDate());
        if (c.onboarding) {
            // Behind onboarding the start still sets the appearance and the login item, but leaves
            // out the tray and protection, as the two checks below confirm.
            EXPECT_TRUE(inOrder(rig.journal, {"show onboarding", "appearance 0", "register login item"}));
            EXPECT_FALSE(rig.has("preload tray"));
            EXPECT_FALSE(rig.has("start protection"));
            EXPECT_TRUE(rig.settings->firstRun()) << "onboarding completion ends the first run";
            // A new user's date is the clock's current wall time in seconds since 1970. The test
            // never advances the clock, so the values can be compared exactly.
            EXPECT_EQ(rig.metadata->firstStartDate()->unixSeconds,
                      std::chrono::duration<double>(rig.clock->wallNow().time_since_epoch()).count());
        } else {
            // "status icon" is listed twice on purpose: each mention needs its own journal entry,
            // so the icon must be set up again before the tray is loaded.
            EXPECT_TRUE(inOrder(rig.journal, {"status icon", "status icon", "preload tray", "start protection",
                                              "show settings", "post SettingsPageRequested migration", "appearance 0"}));
            EXPECT_FALSE(rig.has("show onboarding"));
            EXPECT_FALSE(rig.settings->firstRun());
            // The stored date lies before 1970, so it cannot be mistaken for the day of this
            // start.
            EXPECT_LT(rig.metadata->firstStartDate()->unixSeconds, 0) << "a migrated user is not new";
        }
        EXPECT_EQ(logs.contains("Could not migrate: unreadable configuration"), c.migrationThrows);
    }
}

// Started at login: the start shows nothing, the window it held back shows on the next
// re-open, and only once.
TEST(Startup, AHiddenStartKeepsItsWindowForTheNextReopen) {
    struct Case {
        const char* name;
        bool firstRun, migrates;
        const char* heldBack;  // none: the start had no window to show
    };
    // What is held back depends on how the start went: onboarding for a new user, settings after a
    // migration, and nothing on a later start.
    const Case cases[] = {
        {"first run", true, false, "show onboarding"},
        {"migrated", true, true, "show settings"},
        {"later start", false, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessiva::testing::ScopedLogCapture logs(LogLevel::info);
        DelegateRig rig("delegate-hidden");
        rig.settings->setFirstRun(c.firstRun);
        rig.migration->succeeds = c.migrates;
        // The argument makes this a hidden start; the other tests leave it out.
        rig.make(true);
        rig.launchAndStart();
        EXPECT_FALSE(rig.has("show onboarding"));
        EXPECT_FALSE(rig.has("show settings"));
        EXPECT_TRUE(rig.has("status icon")) << "the indicator is set up all the same";
        EXPECT_TRUE(rig.has("register login item"));
        // The line is logged only when a window was really held back, so a later start stays
        // silent.
        EXPECT_EQ(logs.contains("Started hidden"), c.heldBack != nullptr);

        // From here on the journal holds only what the re-open causes, so its first entry is the
        // window shown.
        rig.journal.clear();
        // False is returned although no window is visible: the delegate shows one itself.
        EXPECT_FALSE(rig.delegate->applicationShouldHandleReopen(false));
        rig.runUntilIdle();
        ASSERT_FALSE(rig.journal.empty());
        EXPECT_EQ(rig.journal.front(), c.heldBack ? c.heldBack : "show tray panel");
        if (c.migrates) EXPECT_TRUE(rig.has("post SettingsPageRequested migration"));

        rig.journal.clear();
        rig.delegate->applicationShouldHandleReopen(false);
        rig.runUntilIdle();
        // A new user sees onboarding again, not because it is still held back but because the
        // first run has not ended. The migrated user's first run is over, so the second re-open
        // gives the tray panel.
        EXPECT_EQ(rig.journal.front(), c.firstRun && !c.migrates ? "show onboarding" : "show tray panel")
            << "the held-back window shows once; later re-opens do as usual";
    }
}

TEST(Startup, WithoutADisplayTheRestWaitsAndTwoWakesRunItOnce) {
    DelegateRig rig("delegate-wake");
    rig.settings->setFirstRun(false);
    rig.shell->displaysReady = false;
    rig.make();
    rig.launchAndStart();
    // The display gate lies between these two: the telemetry session needs no screen and has run,
    // while the menu and what follows it wait.
    EXPECT_TRUE(rig.has("telemetry session"));
    EXPECT_FALSE(rig.has("menu"));
    EXPECT_TRUE(rig.delegate->isWaitingForWake());

    // A wake alone does not resume the start. It checks for a display and, finding none, looks
    // again after kWakeRecheckDelay.
    rig.delegate->systemDidWake();  // still no display: the re-check is scheduled
    rig.runUntilIdle();
    EXPECT_FALSE(rig.has("menu"));

    rig.shell->displaysReady = true;  // the monitor comes up just after the notification
    // No further wake is sent, so only the re-check already scheduled can find the display and
    // carry on.
    rig.clock->advance(AppDelegate::kWakeRecheckDelay);
    rig.runUntilIdle();
    EXPECT_EQ(rig.count("menu"), 1u) << "the 0.3 s re-check resumes the start-up";

    // These wakes arrive after the start has resumed. The clock is advanced once more so that a
    // re-check they might have scheduled would show up as a second menu.
    rig.delegate->screensDidWake();
    rig.delegate->systemDidWake();
    rig.clock->advance(AppDelegate::kWakeRecheckDelay);
    rig.runUntilIdle();
    EXPECT_EQ(rig.count("menu"), 1u);
    EXPECT_EQ(rig.count("start protection"), 1u);
    EXPECT_EQ(rig.count("start extension API"), 1u);
    EXPECT_FALSE(rig.delegate->isWaitingForWake());
}

TEST(Startup, TwoWakesWithADisplayRunTheRemainderOnce) {
    DelegateRig rig("delegate-two-wakes");
    rig.settings->setFirstRun(false);
    rig.shell->displaysReady = false;
    rig.make();
    rig.launchAndStart();
    rig.shell->displaysReady = true;
    // Both notifications arrive before the loop runs again, with the display already there, so
    // each on its own could resume the start. Only one may do so, or the menu and the login item
    // would be set up twice.
    rig.delegate->systemDidWake();
    rig.delegate->screensDidWake();
    rig.clock->advance(AppDelegate::kWakeRecheckDelay);
    rig.runUntilIdle();
    EXPECT_EQ(rig.count("menu"), 1u);
    EXPECT_EQ(rig.count("register login item"), 1u);
}

TEST(Startup, ALoginItemThatWaitsStartsTheApiOnItsLateSuccessOnly) {
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    DelegateRig rig("delegate-login-item");
    rig.settings->setFirstRun(false);
    // The registration does not succeed at first, which holds back the extension API, the step
    // after it.
    rig.loginItem->registers = false;
    rig.make();
    rig.launchAndStart();
    EXPECT_TRUE(inOrder(rig.journal, {"register login item", "post LoginItemStateChange false"}));
    EXPECT_FALSE(rig.has("start extension API"));
    EXPECT_TRUE(logs.contains("Can't register item"));

    // The login item holds its delegate weakly, so it has to be locked before use; an empty result
    // would mean that nobody hears of the late registration.
    auto delegate = rig.loginItem->delegate.lock();
    ASSERT_TRUE(delegate) << "the delegate listens for the late registration";
    delegate->registrationSuccessful();
    rig.runUntilIdle();
    // The journal was not cleared, but the API was checked as absent above, so its entry can only
    // come from the late success.
    EXPECT_TRUE(inOrder(rig.journal, {"post LoginItemStateChange true", "start extension API"}));
    EXPECT_EQ(rig.count("start extension API"), 1u);
    EXPECT_TRUE(logs.contains("LoginItem Registration Successful"));
}

TEST(Startup, AppearanceChangesPostTheThemeSetting) {
    DelegateRig rig("delegate-appearance");
    rig.settings->setFirstRun(false);
    rig.make();
    rig.launchAndStart();
    // The start installs this callback in the shell; the test calls it in place of the system.
    ASSERT_TRUE(rig.shell->appearanceChanged);
    struct Case {
        int64_t option;
        const char* posted;
    };
    // Option 7 is no known theme and is posted as theme 0, so a bad stored value never reaches the
    // listeners as it is.
    for (const Case& c : {Case{2, "post EffectiveThemeChanged theme 2"}, Case{1, "post EffectiveThemeChanged theme 1"},
                          Case{7, "post EffectiveThemeChanged theme 0"}}) {
        rig.settings->setThemeOption(c.option);
        rig.shell->appearanceChanged();
        // The loop is not run in between, so the post must happen within the callback itself.
        EXPECT_EQ(rig.journal.back(), c.posted);
    }
}

TEST(Reopen, ShowsOnboardingOnAFirstRunElseTheTray) {
    struct Case {
        bool firstRun, visibleWindows;
        bool answer;
        const char* shown;
    };
    // True is returned only when windows are already visible, and then the delegate shows nothing
    // of its own. Otherwise it picks the window and returns false.
    for (const Case& c : {Case{true, false, false, "show onboarding"}, Case{false, false, false, "show tray panel"},
                          Case{false, true, true, nullptr}}) {
        DelegateRig rig("delegate-reopen");
        rig.settings->setFirstRun(c.firstRun);
        rig.make();
        // The start is left waiting for crash reporting, so a re-open must work before the later
        // steps have run.
        rig.delegate->applicationDidFinishLaunching();
        rig.runUntilIdle();
        rig.journal.clear();
        EXPECT_EQ(rig.delegate->applicationShouldHandleReopen(c.visibleWindows), c.answer);
        rig.runUntilIdle();
        if (c.shown) {
            EXPECT_EQ(rig.journal, Journal{c.shown});
        } else {
            EXPECT_TRUE(rig.journal.empty());
        }
    }
}

TEST(OpenUrls, TheWholeListReachesTheUrlSchemesProcessor) {
    DelegateRig rig("delegate-urls");
    rig.make();
    const std::vector<std::string> urls{"tessiva://open_settings?page=filters", "tessiva://restart"};
    rig.delegate->openUrls(urls);
    // Two URLs make one delivery, not two: the list is handed on whole and in order.
    ASSERT_EQ(rig.processor->received.size(), 1u);
    EXPECT_EQ(rig.processor->received[0], urls);
}

TEST(LastWindow, ClosingOnboardingOnTheFirstRunQuits) {
    DelegateRig rig("delegate-last-window");
    rig.make();
    // The rig starts as a first run, so only the missing onboarding window keeps the answer at
    // false here.
    EXPECT_FALSE(rig.delegate->applicationShouldTerminateAfterLastWindowClosed()) << "no onboarding host yet";
    rig.windows->show(ModuleId::onboarding);
    EXPECT_TRUE(rig.delegate->applicationShouldTerminateAfterLastWindowClosed());
    rig.settings->setFirstRun(false);
    // The onboarding window is still there; the ended first run alone turns the answer back. Both
    // conditions must hold for the app to quit.
    EXPECT_FALSE(rig.delegate->applicationShouldTerminateAfterLastWindowClosed());
}

}  // namespace
}  // namespace tessiva::app::testing
