/*
 * Checks the typed services that send messages to the page: a method serialises its message and
 * hands it, with a fixed method string, to the bridge that was attached. The bridge's calls are
 * read back from a fake web view. The remaining tests cover what happens without a bridge, after
 * one has been replaced or destroyed, before the page is ready, and while another thread is
 * pushing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/webui/rpc/UiRpcServices.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui {
namespace {

using testing::BridgeLogCapture;

// Bridges are made on request instead of in the fixture, because the tests need several at a time
// and decide themselves when one goes away. Attaching does not keep a bridge alive, so a test must
// hold its own pointer for as long as pushes should arrive.
class CallbackServicesTest : public ::testing::Test {
protected:
    std::shared_ptr<WKWebViewBridge> newBridge() {
        return WKWebViewBridge::make(webView, mainQueue, clock);
    }
    BridgeLogCapture log;
    std::shared_ptr<testing::FakeWebView> webView = std::make_shared<testing::FakeWebView>();
    std::shared_ptr<testing::FakeMainQueue> mainQueue = std::make_shared<testing::FakeMainQueue>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

// A push without a bridge is logged at level 0, whereas a message that cannot be serialised is
// logged at level 3.
TEST_F(CallbackServicesTest, DetachedServiceDropsThePush) {
    ui::FiltersCallbackService filters;
    filters.onFiltersUpdate(ui::EmptyValue());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"FiltersCallbackService.OnFiltersUpdate: bridge is nil — callback dropped"});
    EXPECT_EQ(log.lines()[0].level, 0);
    EXPECT_TRUE(webView->calls.empty());
}

// A false BoolValue is the default and takes no bytes, so its push carries empty text, while true
// is 08 01, or CAE=. The state with the rule "a" becomes 0a 03 0a 01 61: a list entry of three
// bytes that holds a text of length one. The two UserRules method strings begin with a small "on",
// unlike the others, and the page receives exactly that spelling.
TEST_F(CallbackServicesTest, PushesCarryTheirMethodStringAndBase64) {
    auto bridge = newBridge();
    ui::FiltersCallbackService filters;
    ui::SettingsCallbackService settings;
    ui::TrayCallbackService tray;
    ui::UserRulesCallbackService userRules;
    ui::OnboardingCallbackService onboarding;
    for (WebViewCallbackBridge* service : std::initializer_list<WebViewCallbackBridge*>{&filters, &settings, &tray, &userRules, &onboarding})
        service->attach(bridge);
    ui::BoolValue on, off;
    on.set_value(true);
    ui::EffectiveThemeValue dark;
    dark.set_value(ui::EffectiveTheme_dark);
    ui::UserRulesCallbackState state;
    state.add_rules()->set_rule("a");

    filters.onFiltersUpdate(ui::EmptyValue());
    settings.onWindowDidBecomeMain(ui::EmptyValue());
    tray.onTrayWindowVisibilityChange(off);
    tray.onTrayWindowVisibilityChange(on);
    onboarding.onEffectiveThemeChanged(dark);
    userRules.onUserFilterChange(state);
    userRules.onUserRulesWindowClosed(ui::EmptyValue());

    const std::pair<std::string, std::string> expected[] = {
        {"FiltersCallbackService.OnFiltersUpdate", ""},
        {"SettingsCallbackService.OnWindowDidBecomeMain", ""},
        {"TrayCallbackService.OnTrayWindowVisibilityChange", ""},
        {"TrayCallbackService.OnTrayWindowVisibilityChange", "CAE="},
        {"OnboardingCallbackService.OnEffectiveThemeChanged", "CAE="},
        {"UserRulesCallbackService.onUserFilterChange", "CgMKAWE="},
        {"UserRulesCallbackService.onUserRulesWindowClosed", ""},
    };
    ASSERT_EQ(webView->calls.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(webView->calls[i].body, "window.__dispatchCallback(method, bytes)");
        EXPECT_EQ(webView->calls[i].text("method"), expected[i].first);
        EXPECT_EQ(webView->calls[i].text("bytes"), expected[i].second);
    }
}

// Attaching the same bridge again is silent, and so is attaching over one that no longer exists.
// Only replacing a different, living bridge writes the line, once.
TEST_F(CallbackServicesTest, AttachingAnotherLiveBridgeIsLoggedOnce) {
    auto a = newBridge(), b = newBridge();
    ui::TrayCallbackService tray;
    tray.attach(a);
    tray.attach(a);
    EXPECT_TRUE(log.texts().empty());
    tray.attach(b);
    tray.attach(b);
    EXPECT_EQ(log.texts(), std::vector<std::string>{
                               "Replacing already-attached bridge; callbacks from the previous page are no longer delivered"});
    // Drops the last pointer to the attached bridge, so the next attach has nothing to replace.
    b.reset();
    log.clear();
    tray.attach(a);
    EXPECT_TRUE(log.texts().empty()) << "the previous bridge is gone";
}

// A destroyed bridge is treated like one that was never attached, down to the same log line.
TEST_F(CallbackServicesTest, PushAfterTheBridgeIsGoneIsDropped) {
    auto bridge = newBridge();
    ui::SettingsCallbackService settings;
    settings.attach(bridge);
    bridge.reset();
    ui::BoolValue value;
    settings.onLoginItemStateChange(value);
    EXPECT_TRUE(webView->calls.empty());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"SettingsCallbackService.OnLoginItemStateChange: bridge is nil — callback dropped"});
}

TEST_F(CallbackServicesTest, MessageThatCannotBeEncodedIsDropped) {
    auto bridge = newBridge();
    ui::FiltersCallbackService filters;
    filters.attach(bridge);
    ui::StringValue url;
    // The byte ff cannot occur in UTF-8, and a protobuf string field must hold UTF-8.
    url.set_value("https://example.org/\xff");
    filters.onCustomFiltersSubscribe(url);
    EXPECT_TRUE(webView->calls.empty());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].level, 3);
    // Compares the beginning only; the reason that follows is left open.
    EXPECT_EQ(log.texts()[0].rfind("FiltersCallbackService.OnCustomFiltersSubscribe: failed to serialize: ", 0), 0u);
}

// The services know nothing of the page's state; the bridge holds their pushes and keeps the
// order.
TEST_F(CallbackServicesTest, PushesBeforeThePageIsReadyArriveAfterIt) {
    auto bridge = newBridge();
    bridge->markPageNotReady();
    ui::TrayCallbackService tray;
    tray.attach(bridge);
    ui::StringValue page;
    page.set_value("stats");
    tray.onTrayPageRequested(page);
    tray.onLoginItemStateChange(ui::BoolValue());
    EXPECT_TRUE(webView->calls.empty());
    bridge->markPageReady();
    ASSERT_EQ(webView->calls.size(), 2u);
    EXPECT_EQ(webView->calls[0].text("method"), "TrayCallbackService.OnTrayPageRequested");
    EXPECT_EQ(webView->calls[1].text("method"), "TrayCallbackService.OnLoginItemStateChange");
}

// Pushes run without pause while 200 bridges are attached and destroyed at the end of their loop
// turn. There is no result to compare: the test passes by finishing, and a data race would show
// under a thread sanitizer.
TEST_F(CallbackServicesTest, PushesFromAnotherThreadRaceAttachAndTeardownSafely) {
    ui::SettingsCallbackService settings;
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        ui::BoolValue value;
        while (!stop.load()) settings.onProtectionStatusChanged(value);
    });
    for (int i = 0; i < 200; ++i) {
        auto bridge = newBridge();
        settings.attach(bridge);
        // Comes after attach, so the pusher may meet a bridge in either state and take the direct
        // or the buffered path.
        bridge->markPageNotReady();
    }
    stop = true;
    // The thread uses stop and settings by reference, so it must end before they do. The drain
    // below then runs pushes whose bridges may be gone.
    pusher.join();
    mainQueue->drain();
}

}  // namespace
}  // namespace tessiva::webui
