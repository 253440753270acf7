/*
 * Checks where the tray panel is placed, how it opens and closes, and what happens to the status
 * icon meanwhile. Apart from PanelPlacement, which calls the static panelFrame directly, the tests
 * build a TrayHarness that joins the controller to a recording status item, fixed screens, and a
 * clock and queue the test moves by hand. A test calls the controller, then compares the host's
 * frame and visibility and the status item's recorded calls with what it expects. Test, controller
 * and status item share one settings object, so a setting has to be stored before the call that
 * depends on it.
 */
#include <gtest/gtest.h>

#include "app/webui/controllers/WebViewTrayWindowController.h"
#include "app/webui/controllers/tests/ControllerFakes.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::webui {
namespace {

using namespace std::chrono_literals;

// The menu-bar icon: its visibility calls, and the frame it reports while visible.
class FakeStatusItem final : public StatusBarItemController {
public:
    explicit FakeStatusItem(std::shared_ptr<app::UserSettingsManager> settings) : settings_(std::move(settings)) {}
    // Visibility follows the first-run flag as it stands at the call, not the menu-bar setting.
    // With firstRun true a refresh leaves the icon invisible, and statusItemFrame goes on
    // reporting an empty rect.
    void refreshStatusItem() override {
        calls.push_back("refresh");
        visible = !settings_->firstRun();
    }
    // The argument has the opposite sense of the stored field: true records "hide" and clears
    // visible.
    void updateTrayIconVisibility(bool isHidden) override {
        calls.push_back(isHidden ? "hide" : "show");
        visible = !isHidden;
    }
    // The completion runs before this returns, so with a visible icon a test may expect the panel
    // to be open as soon as the controller's call is back.
    void statusItemFrame(std::function<void(Rect)> completion) override { completion(visible ? frame : Rect{}); }
    bool statusItemHasHost() const override { return hosted; }

    std::vector<std::string> calls;
    bool visible = true;
    bool hosted = true;
    // Only 120 units lie between the icon's left edge and the right edge of the default screen,
    // too few for a panel 360 wide, so the panel ends at the icon's right edge: 1800 + 24 - 360 =
    // 1464.
    Rect frame{1800, 1050, 24, 30};

private:
    std::shared_ptr<app::UserSettingsManager> settings_;
};

class FixedScreens final : public ScreenProvider {
public:
    std::vector<Rect> screenFrames() const override { return frames; }
    std::vector<Rect> frames{{0, 0, 1920, 1080}};
};

struct TrayHarness {
    // The body runs after the member initializers, so settings exists here. The first-run flag is
    // cleared before the controller is made; a test that wants a first run sets it again.
    TrayHarness() {
        settings->setFirstRun(false);
        tray = WebViewTrayWindowController::make({apps.controller, statusItem, settings, screens, apps.clock, apps.queue});
    }
    std::shared_ptr<testing::FakeHost> trayHost() const { return apps.host(ModuleId::tray); }

    // Declaration order matters: settings needs the directory's path and statusItem needs
    // settings. Destruction runs the other way, so the directory outlives the settings stored in
    // it.
    tessiva::testing::TempDir dir;
    std::shared_ptr<app::UserSettings> settings =
        std::make_shared<app::UserSettings>(std::make_shared<platform::UserDefaults>("com.example.tray", dir.path()));
    testing::ControllerHarness apps;
    std::shared_ptr<FakeStatusItem> statusItem = std::make_shared<FakeStatusItem>(settings);
    std::shared_ptr<FixedScreens> screens = std::make_shared<FixedScreens>();
    std::shared_ptr<WebViewTrayWindowController> tray;
};

TEST(TrayWindowController, PanelPlacement) {
    struct Case {
        const char* name;
        Rect icon;
        std::vector<Rect> screens;
        Rect expected;
    };
    const Size panel{360, 582};
    const Rect first{0, 0, 1920, 1080}, second{1920, 0, 1280, 1024};
    // Y grows upwards: the panel's top meets the icon's bottom edge, so y is 1050 - 582 = 468 on
    // the first screen and 994 - 582 = 412 on the second. X is the icon's left edge if the panel
    // fits, as 2000 + 360 stays below 3200; otherwise the right edges line up, as in 3100 + 24 -
    // 360 = 2764.
    const Case cases[] = {
        {"under the icon", {1000, 1050, 24, 30}, {first}, {1000, 468, 360, 582}},
        {"near the right edge: right edges line up", {1800, 1050, 24, 30}, {first}, {1464, 468, 360, 582}},
        {"on the second screen, against its edge", {3100, 994, 24, 30}, {first, second}, {2764, 412, 360, 582}},
        {"on the second screen, room to the right", {2000, 994, 24, 30}, {first, second}, {2000, 412, 360, 582}},
        {"intersecting no screen: the first screen's edge", {5000, 994, 24, 30}, {first, second}, {4664, 412, 360, 582}},
        // Touching the first screen's right edge is no intersection; the strip spans
        // [1920, 1922], so the panel ends at its right edge.
        {"fallback strip right of the first screen", fallbackStatusItemFrame(first, 30), {first},
         {1562, 468, 360, 582}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebViewTrayWindowController::panelFrame(c.icon, c.screens, panel), c.expected) << c.name;
}

TEST(TrayWindowController, ClicksToggleThePanelUnderTheIcon) {
    // Declared before the harness, so the capture is already active while the controller is made
    // and ends only after the harness is gone.
    tessiva::testing::ScopedLogCapture log;
    TrayHarness h;
    bool done = false;
    h.tray->handleStatusBarClicked([&] { done = true; });
    EXPECT_TRUE(done) << "with the icon shown, the panel opens at once";
    auto host = h.trayHost();
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->visible);
    EXPECT_EQ(host->frame, (Rect{1464, 468, 360, 582}));
    EXPECT_TRUE(log.contains("Calling host.show() frame=(1464.0, 468.0, 360.0, 582.0)"));
    EXPECT_TRUE(log.contains("Host.show() returned, window.isVisible=true"));

    // The same entry point closes the panel, because the host is visible by now.
    h.tray->handleStatusBarClicked();
    EXPECT_FALSE(host->visible);
    EXPECT_TRUE(log.contains("tray already visible — hiding"));
    EXPECT_EQ(h.statusItem->calls, std::vector<std::string>{}) << "the icon was not shown for the panel";
    EXPECT_TRUE(h.apps.controller->isIdleCheckPending()) << "every intent was completed";
}

TEST(TrayWindowController, HiddenIconIsShownForThePanelAndHiddenAfter) {
    TrayHarness h;
    // The stored setting and the fake's state are set separately; the fake does not read
    // showInMenuBar.
    h.settings->setShowInMenuBar(false);
    h.statusItem->visible = false;
    bool done = false;
    h.tray->showTrayWindow([&] { done = true; });
    EXPECT_EQ(h.statusItem->calls, std::vector<std::string>{"refresh"});
    EXPECT_TRUE(h.tray->trayIconTemporarilyShown());
    // 249 ms and then 1 ms pin the delay to exactly 250 ms: nothing is shown just before it, and
    // the panel is open once it is reached.
    h.apps.advance(249ms);
    EXPECT_FALSE(done) << "the icon gets a quarter second to take its place";
    EXPECT_FALSE(h.trayHost()->visible);
    h.apps.advance(1ms);
    EXPECT_TRUE(done);
    EXPECT_TRUE(h.trayHost()->visible);

    h.tray->hideTrayWindow();
    EXPECT_FALSE(h.trayHost()->visible);
    EXPECT_EQ(h.statusItem->calls, (std::vector<std::string>{"refresh", "hide"}));
    EXPECT_FALSE(h.tray->trayIconTemporarilyShown());
}

TEST(TrayWindowController, FirstRunWithHiddenIconShowsNothing) {
    tessiva::testing::ScopedLogCapture log;
    TrayHarness h;
    h.settings->setShowInMenuBar(false);
    h.settings->setFirstRun(true);
    h.statusItem->visible = false;
    // The refresh reads firstRun as true and keeps the icon invisible, so after the delay the
    // frame is still empty and the show is given up. The "hide" that follows puts the icon back to
    // the stored setting although no panel was opened.
    h.tray->showTrayWindow();
    h.apps.advance(250ms);
    EXPECT_TRUE(log.contains("showTrayNearIcon — no usable screen/icon rect, aborting"));
    EXPECT_FALSE(h.trayHost()->visible);
    EXPECT_EQ(h.statusItem->calls, (std::vector<std::string>{"refresh", "hide"}));
    EXPECT_TRUE(h.apps.controller->isIdleCheckPending()) << "the intent was completed";
}

TEST(TrayWindowController, ZeroIconRectOrNoScreenShowsNothing) {
    // Either missing input alone must stop the show. Each round has its own harness and log, so a
    // message from the first cannot satisfy the second.
    for (bool noScreen : {false, true}) {
        tessiva::testing::ScopedLogCapture log;
        TrayHarness h;
        if (noScreen)
            h.screens->frames.clear();
        else
            h.statusItem->frame = Rect{};
        bool done = false;
        h.tray->showTrayWindow([&] { done = true; });
        // The completion is owed even when nothing is shown; a caller waiting for it would
        // otherwise hang.
        EXPECT_TRUE(done);
        EXPECT_TRUE(log.contains("showTrayNearIcon — no usable screen/icon rect, aborting"));
        EXPECT_FALSE(h.trayHost()->visible) << "preloaded, never shown";
    }
}

// Without a panel nobody sees the icon: the tray is a window of its own in the middle of
// the first screen, and a panel again once one shows the icon.
TEST(TrayWindowController, WithoutAPanelTheTrayIsAWindowInTheMiddle) {
    tessiva::testing::ScopedLogCapture log;
    TrayHarness h;
    h.statusItem->hosted = false;
    h.screens->frames = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
    // The second round shows that the tray can be reopened as a window and that the message
    // counted below is not repeated.
    for (int round = 0; round < 2; ++round) {
        bool done = false;
        h.tray->showTrayWindow([&] { done = true; });
        EXPECT_TRUE(done);
        auto host = h.trayHost();
        ASSERT_TRUE(host);
        EXPECT_TRUE(host->visible);
        EXPECT_TRUE(host->standalone);
        // Centred on the first screen only: (1920 - 360) / 2 = 780 and (1080 - 582) / 2 = 249.
        EXPECT_EQ(host->frame, (Rect{780, 249, 360, 582}));
        h.tray->hideTrayWindow();
    }
    size_t told = 0;
    for (const auto& text : log.texts()) told += text.find("No panel shows the status item") != std::string::npos;
    EXPECT_EQ(told, 1u) << "said once";

    // The last round left the tray hidden, so this click opens it rather than closing it.
    h.statusItem->hosted = true;
    h.tray->handleStatusBarClicked();
    EXPECT_FALSE(h.trayHost()->standalone);
    EXPECT_EQ(h.trayHost()->frame, (Rect{1464, 468, 360, 582})) << "under the icon again";
    EXPECT_TRUE(log.contains("A panel shows the status item: the tray opens under it again"));
}

TEST(TrayWindowController, SettingTheIconHiddenStoresAndAppliesIt) {
    TrayHarness h;
    // Opened with the icon already visible, so the controller does not mark it as temporarily
    // shown; the last expectation depends on that.
    h.tray->handleStatusBarClicked();
    h.tray->setTrayIconHidden(true);
    EXPECT_FALSE(h.settings->showInMenuBar());
    EXPECT_TRUE(h.statusItem->calls.empty()) << "applied in a main-thread task";
    h.apps.queue->drain();
    EXPECT_EQ(h.statusItem->calls, std::vector<std::string>{"hide"});
    h.tray->restoreTrayIconVisibility();
    EXPECT_EQ(h.statusItem->calls, std::vector<std::string>{"hide"}) << "not temporarily shown: nothing to restore";
}

TEST(TrayWindowController, HidingATemporarilyShownIconReadsTheStoredSetting) {
    TrayHarness h;
    h.settings->setShowInMenuBar(false);
    h.tray->showTrayWindow();
    h.apps.advance(250ms);
    // The first "hide" comes from this call once the queue is drained, the second from the
    // restore: the icon still counts as temporarily shown, and the stored setting says hidden.
    h.tray->setTrayIconHidden(true);
    h.apps.queue->drain();
    h.tray->restoreTrayIconVisibility();
    EXPECT_EQ(h.statusItem->calls, (std::vector<std::string>{"refresh", "hide", "hide"}));
}

}  // namespace
}  // namespace tessiva::webui
