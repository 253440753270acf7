/*
 * Checks the apps controller's host bookkeeping against fake hosts: which show, hide and
 * child-window calls start, block or cancel the idle check, and what the check tears down. Time
 * passes only when a test advances the manual clock, and the check itself runs when the main queue
 * is drained, so a test can stop between the two. Tests read a host's counters and flags directly,
 * and set its window fields directly when they want a state without the report that show or hide
 * would send to the controller.
 */
#include <gtest/gtest.h>

#include "app/webui/controllers/tests/ControllerFakes.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::webui {
namespace {

using namespace std::chrono_literals;
using testing::ControllerHarness;

// The 15.0 is the default of idleTimeoutSeconds, which the harness leaves unchanged; changing that
// default breaks this text and the time steps below.
constexpr const char* kReaped = "idle for 15.0s — destroying idle module windows";

TEST(WebViewAppsController, HidingSettingsReapsTrayAndSettingsAfterTheIdleTime) {
    tessiva::testing::ScopedLogCapture log;
    ControllerHarness h;
    h.controller->preload(ModuleId::tray);
    h.controller->show(ModuleId::settings);
    // These references keep the hosts alive after the controller drops them, so their counters can
    // still be read. They also make the last comparison sound, as a new host can't reuse the
    // address of one that still exists.
    auto tray = h.host(ModuleId::tray), settings = h.host(ModuleId::settings);
    h.controller->hide(ModuleId::settings);
    // One millisecond short of 15 s; the next step reaches the time-out exactly, which pins down
    // the boundary. The tray was only preloaded and is reaped along with the settings.
    h.advance(14999ms);
    EXPECT_EQ(settings->teardowns, 0);
    h.advance(1ms);
    EXPECT_TRUE(log.contains(kReaped));
    EXPECT_EQ(tray->teardowns, 1);
    EXPECT_EQ(settings->teardowns, 1);
    EXPECT_FALSE(h.controller->host(ModuleId::settings));
    EXPECT_FALSE(settings->hasIdleCallback()) << "a host leaves the maps before its teardown";
    h.controller->show(ModuleId::settings);
    EXPECT_NE(h.host(ModuleId::settings), settings) << "the next show builds a new host";
}

TEST(WebViewAppsController, ShowsHidesAndPreloads) {
    ControllerHarness h;
    h.controller->show(ModuleId::tray);
    auto tray = h.host(ModuleId::tray);
    h.controller->show(ModuleId::onboarding);
    EXPECT_FALSE(tray->visible) << "another application hides the tray first";
    h.controller->show(ModuleId::tray);
    EXPECT_TRUE(h.host(ModuleId::onboarding)->visible) << "the tray hides nothing";
    // One tray and one onboarding host: the second show of the tray reused the first one.
    EXPECT_EQ(h.built.size(), 2u);

    h.controller->preload(ModuleId::tray);
    EXPECT_EQ(tray->loads, 0) << "a module with a host is not preloaded";
    // Puts the host in a state that show must replace but preload must leave alone, as both look
    // at the same map entry.
    tray->markTearingDown();
    h.controller->preload(ModuleId::tray);
    EXPECT_EQ(h.built.size(), 2u) << "not even a torn-down one";
    tessiva::testing::ScopedLogCapture log;
    h.controller->show(ModuleId::tray);
    EXPECT_TRUE(log.contains("show: discarding a torn-down host module=tray"));
    EXPECT_NE(h.host(ModuleId::tray), tray);
    // Without its callback the discarded host can't report activity for the module that its
    // successor now serves.
    EXPECT_FALSE(tray->hasIdleCallback());
}

TEST(WebViewAppsController, NothingIsReapedWhileSomethingBlocks) {
    struct Case {
        const char* name;
        std::function<void(ControllerHarness&)> arrange;
        std::optional<std::string> blocker;  // as logged
    };
    const Case cases[] = {
        {"onboarding visible",
         [](ControllerHarness& h) { h.controller->show(ModuleId::onboarding); }, "onboarding is up"},
        {"onboarding miniaturized",
         [](ControllerHarness& h) {
             h.controller->show(ModuleId::onboarding);
             // Set directly instead of through hide(), which would report the module as idle. A
             // miniaturized window isn't visible but still counts as up.
             h.host(ModuleId::onboarding)->visible = false;
             h.host(ModuleId::onboarding)->miniaturized = true;
         },
         "onboarding is up"},
        {"child window open",
         [](ControllerHarness& h) { h.controller->openChildWindow(ModuleId::settings, {"0", 800, 670, "Rules"}); },
         "a child window is open"},
        {"tray and settings busy",
         [](ControllerHarness& h) {
             // Covers both ways of being busy: the tray has a visible window, while the settings
             // are hidden and have just an open intent.
             h.controller->show(ModuleId::tray);
             h.controller->recordShowIntent(ModuleId::settings);
         },
         "busy: tray,settings"},
    };
    for (const auto& c : cases) {
        tessiva::testing::ScopedLogCapture log;
        ControllerHarness h;
        // Leaves a check pending, so the expectation after arrange proves that the blocker
        // cancelled it and not that none was ever started.
        h.controller->show(ModuleId::settings);
        h.controller->hide(ModuleId::settings);
        c.arrange(h);
        EXPECT_FALSE(h.controller->isIdleCheckPending()) << c.name;
        ASSERT_TRUE(h.controller->idleBlocker()) << c.name;
        EXPECT_EQ(h.controller->idleBlocker()->description(), *c.blocker) << c.name;
        h.advance(60s);
        // Called directly because no check is pending that could reach this code by itself. It
        // must look at the blocker again and log the reason instead of tearing down.
        h.controller->reapIdleHosts();
        EXPECT_TRUE(log.contains("idle check skipped — " + *c.blocker)) << c.name;
        EXPECT_FALSE(log.contains(kReaped)) << c.name;
        EXPECT_TRUE(h.controller->host(ModuleId::settings)) << c.name;
    }
}

TEST(WebViewAppsController, ShowIntentsBracketTheIdleCheck) {
    ControllerHarness h;
    // Intents are counted per module: two records need two completions, so overlapping show
    // sequences don't release each other. The completion that brings the count to zero starts the
    // check, even though no host exists here.
    h.controller->recordShowIntent(ModuleId::tray);
    h.controller->recordShowIntent(ModuleId::tray);
    h.controller->completeShowIntent(ModuleId::tray);
    EXPECT_FALSE(h.controller->isIdleCheckPending()) << "one sequence is still in progress";
    h.controller->completeShowIntent(ModuleId::tray);
    EXPECT_TRUE(h.controller->isIdleCheckPending());
    h.controller->completeShowIntent(ModuleId::tray);  // no count: nothing
    h.controller->recordShowIntent(ModuleId::settings);
    EXPECT_FALSE(h.controller->isIdleCheckPending()) << "a new intent cancels the pending check";
}

TEST(WebViewAppsController, AShowCancelsAPendingCheckEvenAfterItsTimerFired) {
    ControllerHarness h;
    h.controller->show(ModuleId::settings);
    h.controller->hide(ModuleId::settings);
    // Advances the clock alone, without the drain that the harness's advance adds. The timer has
    // fired by now, so stopping it is no longer enough; the queued check must also come to
    // nothing.
    h.clock->advance(15s);  // the check is queued on the main thread, not run yet
    h.controller->show(ModuleId::settings);
    h.queue->drain();
    EXPECT_EQ(h.host(ModuleId::settings)->teardowns, 0);
}

TEST(WebViewAppsController, ChildWindowOpensCentredOverItsParentAndClosesOnce) {
    std::vector<std::string> closed;
    ControllerHarness h([&](const std::string& id) { closed.push_back(id); });
    EXPECT_THROW(h.controller->openChildWindow(ModuleId::settings, {"0", 800, 670, "User rules"}), ChildWindowError)
        << "no parent host";
    // The refused request must fail before the factory is asked for a child host.
    EXPECT_TRUE(h.built.empty());

    h.controller->show(ModuleId::settings);
    h.host(ModuleId::settings)->frame = {100, 200, 1000, 800};
    EXPECT_EQ(h.controller->openChildWindow(ModuleId::settings, {"0", 700, 500, "User rules"}), "0");
    auto child = std::static_pointer_cast<testing::FakeHost>(h.controller->childWindow("0"));
    EXPECT_EQ(child->module(), ModuleId::userrules);
    EXPECT_EQ(child->title, "User rules");
    // The parent's centre is (100 + 500, 200 + 400) = (600, 600); taking off half of 700x500 gives
    // (250, 350).
    EXPECT_EQ(child->frame, (Rect{250, 350, 700, 500}));
    EXPECT_TRUE(child->visible);

    child->hide();
    // An application has one child at a time, so a second request brings the existing one back
    // under its old id and ignores the new id and title.
    EXPECT_EQ(h.controller->openChildWindow(ModuleId::settings, {"1", 10, 10, "Other"}), "0") << "the open child";
    EXPECT_EQ(child->title, "User rules");
    EXPECT_TRUE(child->visible);
    EXPECT_EQ(h.built.size(), 2u);

    h.controller->hide(ModuleId::settings);
    EXPECT_FALSE(h.controller->isIdleCheckPending()) << "the open child blocks";
    h.controller->closeChildWindow("0");
    EXPECT_EQ(closed, std::vector<std::string>{"0"});
    EXPECT_EQ(child->teardowns, 1);
    EXPECT_TRUE(h.controller->isIdleCheckPending());
    // Caught by hand rather than with EXPECT_THROW, so that the kind and the window id can be
    // checked as well.
    try {
        h.controller->closeChildWindow("0");
        FAIL() << "closed twice";
    } catch (const ChildWindowError& e) {
        EXPECT_EQ(e.kind(), ChildWindowError::Kind::alreadyClosed);
        EXPECT_EQ(e.windowId(), "0");
    }
    // With the child closed nothing blocks any longer, and the parent that was hidden earlier is
    // reaped.
    h.advance(15s);
    EXPECT_FALSE(h.controller->host(ModuleId::settings));
}

TEST(WebViewAppsController, ChildWindowWithoutSizeKeepsItsConfiguredSize) {
    ControllerHarness h;
    h.controller->show(ModuleId::settings);
    h.host(ModuleId::settings)->frame = {0, 0, 1000, 1000};
    // Each dimension falls back separately: width 0 keeps the configured 800 while height 670 is
    // applied. Centred on (500, 500), that gives x = 500 - 400 = 100 and y = 500 - 335 = 165.
    h.controller->openChildWindow(ModuleId::settings, {"0", 0, 670, "Rules"});
    auto child = std::static_pointer_cast<testing::FakeHost>(h.controller->childWindow("0"));
    EXPECT_EQ(child->frame, (Rect{100, 165, 800, 670}));
    EXPECT_EQ(child->title, "Rules");
}

TEST(WebViewAppsController, AnyModuleWindowVisibleIgnoresTheEditorAndMiniaturizedWindows) {
    ControllerHarness h;
    h.controller->show(ModuleId::settings);
    h.controller->openChildWindow(ModuleId::settings, {"0", 800, 670, "Rules"});
    // Leaves the editor as the one visible window, which must not count.
    h.host(ModuleId::settings)->visible = false;
    EXPECT_FALSE(h.controller->isAnyModuleWindowVisible());
    h.host(ModuleId::settings)->miniaturized = true;
    EXPECT_FALSE(h.controller->isAnyModuleWindowVisible());
    h.controller->show(ModuleId::onboarding);
    EXPECT_TRUE(h.controller->isAnyModuleWindowVisible());
}

TEST(WebViewAppsController, AReleasedControllerReapsNothing) {
    ControllerHarness h;
    h.controller->show(ModuleId::settings);
    // Fetched before the reset, since the harness looks hosts up through the controller. The clock
    // and queue outlive it, so a leftover timer or task must cope with its absence.
    auto settings = h.host(ModuleId::settings);
    h.controller->hide(ModuleId::settings);
    h.controller.reset();
    h.advance(20s);
    EXPECT_EQ(settings->teardowns, 0);
}

}  // namespace
}  // namespace tessiva::webui
