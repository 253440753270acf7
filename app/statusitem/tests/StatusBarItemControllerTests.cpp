/*
 * Checks the controller's rules without a toolkit: visibility, image, clicks and the icon's frame.
 * A headless status bar exposes the item's state, which the tests read to see what the controller
 * did and write to act as the system would. Delegate calls and frame answers are picked up by
 * draining the fake main queue, and the wait for a frame passes when a test moves the manual
 * clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/statusitem/HeadlessStatusBar.h"
#include "app/statusitem/StatusBarItemControllerImpl.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::statusitem {
namespace {

using webui::Rect;
using Kind = StatusItemEvent::Kind;

// Two screens side by side, the second starting at x = 1920, so a result shows which screen was
// used. Tests change the list to play a machine without screens.
struct FakeScreens final : webui::ScreenProvider {
    std::vector<Rect> screenFrames() const override { return frames; }
    std::vector<Rect> frames{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
};

// Keeps the calls as an ordered list, so one comparison covers which calls came, how often and in
// what order.
struct RecordingDelegate final : webui::StatusBarItemControllerDelegate {
    void handleStatusBarClicked() override { calls.push_back("click"); }
    void hideTrayWindow() override { calls.push_back("hide"); }
    std::vector<std::string> calls;
};

// The members are public because the case table of the last test holds lambdas that reach them
// through a reference to this base class, which protected access would not allow.
class StatusBarItemControllerTest : public ::testing::Test {
public:
    StatusBarItemControllerTest() {
        StatusBarItemControllerImpl::Dependencies d;
        d.statusBar = bar;
        d.storage = storage;
        d.userSettingsManager = settings;
        d.screens = screens;
        d.clock = clock;
        d.mainQueue = queue;
        d.makeStatusBarMenu = [this] {
            return std::make_shared<menu::AppMenu>("Tessiva", true, menu::AppMenu::Dependencies{});
        };
        controller = StatusBarItemControllerImpl::make(std::move(d));
        controller->setDelegate(delegate);
    }
    void setRun(bool firstRun, bool showInMenuBar) {
        settings->setFirstRun(firstRun);
        settings->setShowInMenuBar(showInMenuBar);
    }
    // Asks for the frame and drains the queue once, without moving the clock. An empty result
    // means the controller has not answered yet, which differs from an answer with the zero
    // rectangle.
    std::optional<Rect> frameNow() {
        std::optional<Rect> answer;
        controller->statusItemFrame([&](Rect r) { answer = r; });
        queue->drain();
        return answer;
    }
    // The clock moves first and the queue is drained second, so work that a finished wait puts on
    // the queue still runs within this call.
    void advance(std::chrono::milliseconds step) {
        clock->advance(step);
        queue->drain();
    }

    // Declared before the settings that store their data in it, so it is removed after they are
    // gone.
    tessiva::testing::TempDir dir;
    std::shared_ptr<UserSettings> settings =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("status.test", dir.path()));
    std::shared_ptr<platform::UserDefaults> suite = std::make_shared<platform::UserDefaults>("group.test", dir.path());
    std::shared_ptr<SharedSettingsStorageImpl> storage = std::make_shared<SharedSettingsStorageImpl>(suite);
    std::shared_ptr<HeadlessStatusBar> bar = std::make_shared<HeadlessStatusBar>();
    // The same state the controller's item works on: writing visible or frame here changes what
    // the controller sees next.
    HeadlessStatusItemState& item() { return *bar->state(); }
    std::shared_ptr<FakeScreens> screens = std::make_shared<FakeScreens>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<webui::testing::FakeMainQueue> queue = std::make_shared<webui::testing::FakeMainQueue>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<StatusBarItemControllerImpl> controller;
};

// Covers all four combinations of the two settings. An update and the by-setting call show the
// icon when the first run is over and the menu bar setting is on; a refresh asks just for the
// first run to be over.
TEST_F(StatusBarItemControllerTest, VisibilityFollowsFirstRunAndTheMenuBarSetting) {
    const struct {
        bool firstRun, showInMenuBar;
        bool afterUpdate, afterBySetting, afterRefresh;
    } cases[] = {
        {true, true, false, false, false},
        {true, false, false, false, false},
        {false, true, true, true, true},
        // Hidden by the user, but the tray may still show it as its anchor.
        {false, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "firstRun " << c.firstRun << ", showInMenuBar " << c.showInMenuBar);
        setRun(c.firstRun, c.showInMenuBar);
        controller->updateStatusBarIconNow();
        EXPECT_EQ(item().visible, c.afterUpdate);
        // Starts from the opposite of the expected value, so a call that did nothing would fail.
        // In the last row visible is set to true, the by-setting call must turn it to false, and
        // the refresh must turn it to true again.
        item().visible = !c.afterBySetting;
        controller->updateTrayIconVisibilityBySettingNow();
        EXPECT_EQ(item().visible, c.afterBySetting);
        controller->refreshStatusItem();
        EXPECT_EQ(item().visible, c.afterRefresh);
    }
    EXPECT_EQ(bar->itemsMade(), 1) << "the item is made once and then only shown or hidden";
}

// Hiding, or applying the setting, must not make an item just to hide it, while a request to show
// one makes it on the spot.
TEST_F(StatusBarItemControllerTest, HidingBeforeAnyIconCreatesNothing) {
    controller->updateTrayIconVisibility(true);
    controller->updateTrayIconVisibilityBySettingNow();
    EXPECT_EQ(bar->itemsMade(), 0);
    EXPECT_EQ(controller->statusBarItemView(), nullptr);

    setRun(false, true);
    // The argument means hidden, so false asks for a visible icon, and this creates the first
    // item.
    controller->updateTrayIconVisibility(false);
    EXPECT_EQ(bar->itemsMade(), 1);
    EXPECT_TRUE(item().visible);
    controller->updateTrayIconVisibility(true);
    EXPECT_FALSE(item().visible);
}

TEST_F(StatusBarItemControllerTest, ImageFollowsTheProtectionSwitch) {
    // The storage is new and nothing has written the protection switch, which is the case the next
    // check is about.
    controller->updateStatusBarIconNow();
    EXPECT_EQ(item().image, "tray/active") << "a missing switch counts as on";
    storage->setProtectionEnabled(false);
    controller->updateStatusBarIconNow();
    EXPECT_EQ(item().image, "tray/inactive");
    storage->setProtectionEnabled(true);
    controller->updateStatusBarIconNow();
    EXPECT_EQ(item().image, "tray/active");
    EXPECT_FALSE(item().label.empty());
    // A label equal to the key would mean that the text was not found in the strings.
    EXPECT_NE(item().label, "app_displayed_name");
}

// Control matters just together with the left button: a left click with it opens the menu, but an
// event of kind other with it still toggles the tray. The press and the release of a button are
// treated alike.
TEST_F(StatusBarItemControllerTest, PlainClicksToggleTheTrayOtherClicksOpenTheMenu) {
    const struct {
        const char* name;
        std::optional<StatusItemEvent> event;
        std::vector<std::string> delegateCalls;
        size_t menus;
    } cases[] = {
        {"no event", std::nullopt, {"click"}, 0},
        {"left up", StatusItemEvent{Kind::leftMouseUp, false}, {"click"}, 0},
        {"left down", StatusItemEvent{Kind::leftMouseDown, false}, {"click"}, 0},
        {"control left up", StatusItemEvent{Kind::leftMouseUp, true}, {"hide"}, 1},
        {"control left down", StatusItemEvent{Kind::leftMouseDown, true}, {"hide"}, 1},
        {"right up", StatusItemEvent{Kind::rightMouseUp, false}, {"hide"}, 1},
        {"right down", StatusItemEvent{Kind::rightMouseDown, false}, {"hide"}, 1},
        {"other with control", StatusItemEvent{Kind::other, true}, {"click"}, 0},
    };
    setRun(false, true);
    controller->updateStatusBarIconNow();
    ASSERT_TRUE(item().clicked);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->calls.clear();
        item().poppedUpMenus.clear();
        // Calls the handler the controller installed, as the toolkit would on a click.
        item().clicked(c.event);
        EXPECT_TRUE(delegate->calls.empty()) << "the delegate runs later, never inside the click";
        queue->drain();
        EXPECT_EQ(delegate->calls, c.delegateCalls);
        // Stops the test on a wrong count, so the index below cannot run past an empty list.
        ASSERT_EQ(item().poppedUpMenus.size(), c.menus);
        if (c.menus) {
            EXPECT_TRUE(item().poppedUpMenus[0]->isStatusBarMenu());
        }
    }
}

// Covers both moments at which the delegate can go: after a click was queued but before it ran,
// and before the click itself.
TEST_F(StatusBarItemControllerTest, ClicksAfterTheDelegateWentDoNothing) {
    setRun(false, true);
    controller->updateStatusBarIconNow();
    item().clicked(std::nullopt);
    // This was the owning pointer; the controller's is weak, so the queued call finds no delegate
    // when it runs.
    delegate.reset();
    EXPECT_NO_FATAL_FAILURE(queue->drain());
    item().clicked(std::nullopt);
    // With the delegate already gone, the click puts nothing on the queue, so there are 0 entries
    // to run.
    EXPECT_EQ(queue->drain(), 0u);
}

// The first answer comes before any item exists. For the second, the item has a frame but the
// first run keeps it hidden, and hidden wins. Neither may start a timer.
TEST_F(StatusBarItemControllerTest, FrameOfAHiddenOrMissingIconIsZeroAtOnce) {
    EXPECT_EQ(frameNow(), Rect{});
    setRun(true, true);
    controller->updateStatusBarIconNow();
    item().frame = {10, 10, 20, 20};
    EXPECT_EQ(frameNow(), Rect{});
    EXPECT_EQ(clock->pendingCount(), 0u);
}

// A visible icon with a real frame is answered from that frame, with no wait left on the clock.
TEST_F(StatusBarItemControllerTest, FrameOfALaidOutIconIsItsOwn) {
    setRun(false, true);
    controller->updateStatusBarIconNow();
    item().frame = {1800, 1056, 24, 24};
    EXPECT_EQ(frameNow(), (Rect{1800, 1056, 24, 24}));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST_F(StatusBarItemControllerTest, IconWithoutFrameWaitsOnceThenFallsBackToTheTopRightCorner) {
    setRun(false, true);
    controller->updateStatusBarIconNow();
    std::optional<Rect> answer;
    controller->statusItemFrame([&](Rect r) { answer = r; });
    // One millisecond short of the 250 ms wait, so this and the next step pin down the limit from
    // both sides.
    advance(std::chrono::milliseconds(249));
    EXPECT_FALSE(answer);
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(answer);
    // Computed from the first screen, 1920 by 1080, with the origin at the bottom left: a bar 24
    // high puts y at 1080 - 24 = 1056. The x lies 2 past the right edge and the width of -2 leads
    // back to 1920. The second screen plays no part.
    EXPECT_EQ(*answer, (Rect{1922, 1056, -2, 24}));
}

// The answer must reflect the icon when the wait ends, not when the frame was asked for. A hidden
// icon gives the zero rectangle even with a screen to fall back on, and so does a visible one
// without screens.
TEST_F(StatusBarItemControllerTest, WaitEndsWithWhatTheIconIsThen) {
    const struct {
        const char* name;
        std::function<void(StatusBarItemControllerTest&)> duringWait;
        Rect expected;
    } cases[] = {
        {"laid out meanwhile", [](auto& t) { t.item().frame = {5, 6, 7, 8}; }, {5, 6, 7, 8}},
        {"hidden meanwhile", [](auto& t) { t.controller->updateTrayIconVisibility(true); }, {}},
        {"no screens", [](auto& t) { t.screens->frames.clear(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setRun(false, true);
        controller->updateStatusBarIconNow();
        // Undoes the previous round, which may have left a frame, a hidden item or an empty screen
        // list; without a frame the request has to wait again.
        item().frame = {};
        screens->frames = {{0, 0, 1920, 1080}};
        std::optional<Rect> answer;
        controller->statusItemFrame([&](Rect r) { answer = r; });
        // Falls between the request and the end of the wait, the one stretch in which a change can
        // make a difference here.
        c.duringWait(*this);
        advance(std::chrono::milliseconds(250));
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, c.expected);
    }
}

}  // namespace
}  // namespace tessiva::app::statusitem
