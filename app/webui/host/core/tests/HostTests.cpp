/*
 * Drives the host through its public calls with fakes in place of the web view, window,
 * application, frame store and integrity verifier, and checks the state and what the fakes
 * recorded. The fake view never reports a navigation by itself, so each test plays the web view
 * and calls navigationFinished or navigationFailed. Alerts wait in the fake main queue until a
 * test drains it. Time stands still unless the manual clock is advanced. Separate tests cover the
 * module configurations and the frame store on real preferences.
 */
#include <gtest/gtest.h>

#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/host/core/PreferencesFrameStore.h"
#include "app/webui/host/core/WKWebViewAppHost.h"
#include "testsupport/TempDir.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::webui {
namespace {

using testing::FakeMainQueue;
using testing::FakeWebView;
using testing::RecordingPresenter;

// Handlers are kept by name, so the size of the map counts distinct names. The events list keeps
// the order of stop and detach, which teardown is checked for.
struct FakeView final : HostWebView {
    void addScriptMessageHandler(const std::string& name, MessageHandler h) override { handlers[name] = std::move(h); }
    void removeScriptMessageHandler(const std::string& name) override { handlers.erase(name); }
    void loadEntry(const std::string& url) override { loads.push_back(url); }
    void stopLoading() override { events.push_back("stop"); }
    void evaluateScript(const std::string& script) override { scripts.push_back(script); }
    void detach() override { events.push_back("detach"); }
    std::map<std::string, MessageHandler> handlers;
    std::vector<std::string> loads, scripts, events;
};

struct FakeShellWindow final : ShellWindow {
    std::string debugDescription() const override { return "fake"; }
};

struct FakeWindow final : HostWindow {
    const ShellWindow& shellWindow() const override { return shell; }
    void present() override { ++presented, visible = true; }
    void orderOut() override { visible = false; }
    Rect frame() const override { return rect; }
    void setFrame(const Rect& f) override { rect = f; }
    void close() override { closed = true; }
    FakeShellWindow shell;
    // Spans x from 100 to 460 and y from 100 to 682; the outside-click test picks its points
    // against these edges.
    Rect rect{100, 100, 360, 582};
    int presented = 0;
    bool visible = false, closed = false;
};

struct FakeApplication final : HostApplication {
    // A registry is a set: registering twice is one entry.
    void windowWillBeVisible(const ShellWindow&) override { registered = 1; }
    void removeWindow(const ShellWindow&) override { registered = 0; }
    void activate() override { ++activations; }
    double statusBarThickness() const override { return 24; }
    // One screen for any point, with its top at y 0, so the menu-bar strip of the test is y 0 to
    // 24.
    std::optional<Rect> screenContaining(double, double) const override { return Rect{0, 0, 1920, 1080}; }
    int registered = 0, activations = 0;
};

struct FakeFrames final : FrameStore {
    std::optional<Rect> load(const std::string& key) override {
        // An unknown key gives nullopt, the case of a window whose frame was never saved.
        auto it = saved.find(key);
        return it == saved.end() ? std::nullopt : std::optional(it->second);
    }
    bool save(const std::string& key, const Rect& f) override {
        saved[key] = f;
        return true;
    }
    std::map<std::string, Rect> saved;
};

struct SwitchVerifier final : WebUIIntegrityVerifying {
    bool verifyWebUIBundle() const override {
        ++checks;
        return passes;
    }
    bool passes = true;
    // Mutable because the interface's check is const, yet the tests count how often it runs.
    mutable int checks = 0;
};

class HostTest : public ::testing::Test {
protected:
    // Builds the host from the fixture's current fakes, so a test must replace a fake before
    // calling this. The flags inside a fake can still be changed afterwards.
    std::shared_ptr<WKWebViewAppHost> make(ModuleId module) {
        auto clock = clock_;
        // The bridge talks to pageCalls_ and not to view_. Scripts in view_ therefore come from
        // the host itself, and calls in pageCalls_ from the bridge.
        bridge_ = WKWebViewBridge::make(pageCalls_, queue_, clock);
        WKWebViewAppHost::Parts parts;
        parts.module = module;
        parts.window = window_;
        parts.webView = view_;
        parts.evaluator = pageCalls_;
        parts.bridge = bridge_;
        parts.entryURL = "tessiva-webui://app/" + std::string(rawValue(module)) + ".html";
        parts.windowConfiguration = ModuleWindowConfiguration::forModule(module);
        parts.failurePresenter = presenter_;
        parts.integrityVerifier = verifier_;
        parts.navigationPolicy = std::make_shared<NavigationPolicy>(parts.entryURL, nullptr);
        parts.application = app_;
        parts.frames = frames_;
        parts.mainQueue = queue_;
        parts.clock = clock_;
        parts.onVisibilityChange = [this](bool v) { visibility_.push_back(v); };
        auto host = WKWebViewAppHost::create(std::move(parts));
        // Same order as in the factory: the bridge is marked not ready before the handlers go in,
        // so pushes are held until a load has finished.
        bridge_->markPageNotReady();
        // Null collaborators will do, because these tests count the handlers but never send them a
        // message.
        host->configurePostInit(nullptr, nullptr, nullptr);
        host->setOnIdleActivity([this](ModuleId, bool active) { idle_.push_back(active); });
        return host;
    }
    // Sends one push and returns how many calls it caused at once: 0 while the bridge holds pushes
    // back, 1 when the page is ready. Taking the difference leaves out calls made earlier.
    size_t pushesReachingPage() {
        const size_t before = pageCalls_->calls.size();
        bridge_->push("x", "m");
        return pageCalls_->calls.size() - before;
    }

    // The fixture shares ownership of the fakes, so they can still be inspected after teardown.
    std::shared_ptr<FakeView> view_ = std::make_shared<FakeView>();
    std::shared_ptr<FakeWebView> pageCalls_ = std::make_shared<FakeWebView>();
    std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
    std::shared_ptr<FakeApplication> app_ = std::make_shared<FakeApplication>();
    std::shared_ptr<FakeFrames> frames_ = std::make_shared<FakeFrames>();
    std::shared_ptr<SwitchVerifier> verifier_ = std::make_shared<SwitchVerifier>();
    std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
    std::shared_ptr<FakeMainQueue> queue_ = std::make_shared<FakeMainQueue>();
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<WKWebViewBridge> bridge_;
    std::vector<bool> visibility_, idle_;
};

// The second show presents the window again but neither loads nor verifies again. Visibility is
// reported once, and only when the load finishes, although the window was presented before that.
TEST_F(HostTest, ShowLoadsOnceAndReportsVisibilityWhenTheLoadFinishes) {
    auto host = make(ModuleId::settings);
    EXPECT_EQ(view_->handlers.size(), 7u);
    EXPECT_TRUE(view_->loads.empty()) << "nothing loads before the first show";
    host->show();
    host->show();
    EXPECT_EQ(view_->loads.size(), 1u);
    EXPECT_EQ(verifier_->checks, 1);
    EXPECT_EQ(host->state(), HostState::loading);
    EXPECT_EQ(window_->presented, 2);
    EXPECT_TRUE(visibility_.empty());
    EXPECT_EQ(pushesReachingPage(), 0u) << "pushes wait for the page";
    host->navigationFinished();
    EXPECT_EQ(host->state(), HostState::shown);
    EXPECT_EQ(visibility_, (std::vector<bool>{true}));
    EXPECT_EQ(idle_, (std::vector<bool>{true, true}));
    EXPECT_EQ(app_->registered, 1);
}

// A load that finishes after hide must not bring the window back, so the only report is false. The
// page is usable all the same, and a push goes straight through.
TEST_F(HostTest, HideWhileLoadingKeepsItHiddenButTheBridgeReady) {
    auto host = make(ModuleId::settings);
    host->show();
    host->hide();
    host->navigationFinished();
    EXPECT_EQ(host->state(), HostState::hidden);
    EXPECT_EQ(visibility_, (std::vector<bool>{false}));
    EXPECT_EQ(pushesReachingPage(), 1u);
    EXPECT_EQ(app_->registered, 0);
}

// The finish that follows a failure must not turn error into shown or make the bridge ready.
// Hiding must not lose the failure either: the next show starts a second load, which can then
// succeed.
TEST_F(HostTest, AFailedLoadIsReloadedByTheNextShowEvenAfterHide) {
    auto host = make(ModuleId::settings);
    host->show();
    host->navigationFailed({"WebKitNetworkError", 302, "gone"});
    host->navigationFinished();  // WebKit's "finished" after a failure
    EXPECT_EQ(host->state(), HostState::error);
    EXPECT_EQ(pushesReachingPage(), 0u) << "a failed page is not ready";
    // The alert is posted to the main queue, so it is looked for only after draining.
    queue_->drain();
    EXPECT_EQ(presenter_->calls, (std::vector<std::string>{"load settings gone"}));
    host->hide();
    host->show();
    EXPECT_EQ(view_->loads.size(), 2u);
    EXPECT_EQ(host->state(), HostState::loading);
    host->navigationFinished();
    EXPECT_EQ(host->state(), HostState::shown);
}

// Once the page is up, a failing navigation must not replace it with the error state. The queue is
// drained first, as an alert still waiting there would otherwise go unnoticed.
TEST_F(HostTest, FailuresOfLaterNavigationsWhileShownChangeNothing) {
    auto host = make(ModuleId::settings);
    host->show();
    host->navigationFinished();
    host->navigationFailed({"d", 1, "x"});
    queue_->drain();
    EXPECT_EQ(host->state(), HostState::shown);
    EXPECT_TRUE(presenter_->calls.empty());
}

// show and the direct load attempt each run the check and each alert, hence two entries. The
// window is not presented and the state stays unloaded. When the check passes later, the same host
// loads without being rebuilt.
TEST_F(HostTest, AFailedBundleCheckLoadsNothingAndAlerts) {
    verifier_->passes = false;
    auto host = make(ModuleId::tray);
    tessiva::testing::ScopedLogCapture log;
    host->show();
    EXPECT_FALSE(host->loadEntryIfNeeded());
    queue_->drain();
    EXPECT_TRUE(view_->loads.empty());
    EXPECT_EQ(window_->presented, 0);
    EXPECT_EQ(host->state(), HostState::unloaded);
    EXPECT_TRUE(log.contains("WebUI bundle integrity check failed; refusing to load module=tray"));
    EXPECT_EQ(presenter_->calls, (std::vector<std::string>{"integrity", "integrity"}));
    verifier_->passes = true;
    EXPECT_TRUE(host->loadEntryIfNeeded());
    EXPECT_EQ(view_->loads.size(), 1u);
}

// Only the user rules page, once loaded, is asked by script, and the window then stays shown until
// the page has its say. In the other cases closing simply hides the window.
TEST_F(HostTest, CloseAsksTheUserRulesPageOnlyWhenLoaded) {
    struct Case {
        ModuleId module;
        bool loaded;
        bool asksPage;
    };
    for (const Case& c : {Case{ModuleId::userrules, true, true}, Case{ModuleId::userrules, false, false},
                          Case{ModuleId::settings, true, false}}) {
        // A fresh view for each round, so that its scripts are counted from zero.
        view_ = std::make_shared<FakeView>();
        auto host = make(c.module);
        host->show();
        if (c.loaded) host->navigationFinished();
        // False even where the window hides: the native window must survive so that it can be
        // shown again.
        EXPECT_FALSE(host->windowShouldClose());
        EXPECT_EQ(view_->scripts.size(), c.asksPage ? 1u : 0u);
        EXPECT_EQ(host->state(), c.asksPage ? HostState::shown : HostState::hidden);
    }
    EXPECT_EQ(view_->scripts.size(), 0u);
}

// The first click is far outside the panel but comes 0 ms after showing, so it is ignored. After
// 400 ms, (150, 150) lies within the panel and (900, 10) within the top 24 points, so both leave
// it open. (900, 500) is right of the panel's edge at 460 and below the strip, so it hides the
// tray.
TEST_F(HostTest, OutsideClicksHideTheTrayAfterTheGracePeriod) {
    auto host = make(ModuleId::tray);
    host->show();
    host->navigationFinished();
    host->handleOutsideClick(5, 500, false);
    EXPECT_EQ(host->state(), HostState::shown) << "within 0.35 s of showing";
    clock_->advance(std::chrono::milliseconds(400));
    host->handleOutsideClick(150, 150, true);  // inside the panel
    host->handleOutsideClick(900, 10, true);   // the menu-bar strip
    EXPECT_EQ(host->state(), HostState::shown);
    host->handleOutsideClick(900, 500, true);
    EXPECT_EQ(host->state(), HostState::hidden);
    EXPECT_EQ(app_->activations, 1);
    EXPECT_EQ(app_->registered, 0) << "panels are not registered windows";
}

// Coming to the front before anything is shown reports nothing. Of the two reports, one comes from
// the finished load and one from the later activation.
TEST_F(HostTest, SettingsReportsVisibilityAgainWhenBroughtToTheFront) {
    auto host = make(ModuleId::settings);
    host->windowDidBecomeMain();
    host->show();
    host->navigationFinished();
    host->windowDidBecomeMain();
    EXPECT_EQ(visibility_, (std::vector<bool>{true, true}));
}

// The saved frame is applied to the first show only. The second show must keep the place the
// window was moved to, and after teardown the store holds that place.
TEST_F(HostTest, FramesRestoreOnFirstShowAndSaveAtTeardown) {
    frames_->saved["Tessiva.SettingsApp"] = Rect{1, 2, 900, 700};
    auto host = make(ModuleId::settings);
    host->show();
    EXPECT_EQ(window_->rect, (Rect{1, 2, 900, 700}));
    window_->rect = {5, 5, 1000, 800};
    host->hide();
    host->show();
    EXPECT_EQ(window_->rect, (Rect{5, 5, 1000, 800}));
    host->teardown();
    EXPECT_EQ(frames_->saved["Tessiva.SettingsApp"], (Rect{5, 5, 1000, 800}));
}

// Loading is stopped before the view is detached. The later show and hide must neither log nor
// report visibility, and closing is now allowed, so the window can go.
TEST_F(HostTest, TeardownTakesEverythingApartAndLaterCallsDoNothing) {
    auto host = make(ModuleId::settings);
    host->show();
    host->navigationFinished();
    // Copied before teardown, so the comparison also proves that teardown itself reports no
    // visibility change.
    const auto visibilityBefore = visibility_;
    host->teardown();
    EXPECT_TRUE(view_->handlers.empty());
    EXPECT_EQ(view_->events, (std::vector<std::string>{"stop", "detach"}));
    EXPECT_TRUE(window_->closed);
    EXPECT_EQ(app_->registered, 0);
    EXPECT_EQ(host->state(), HostState::destroyed);
    tessiva::testing::ScopedLogCapture log;
    host->show();
    host->hide();
    EXPECT_TRUE(log.texts().empty());
    EXPECT_EQ(visibility_, visibilityBefore);
    EXPECT_TRUE(host->windowShouldClose());
}

// Raw names must match exactly: another case or a trailing space gives nullopt. Of the four
// modules only the tray is transparent with a vibrancy material, and only settings has a minimum
// size.
TEST(HostModulesTest, RawValuesAndConfigurations) {
    EXPECT_EQ(moduleFromRaw("userrules"), ModuleId::userrules);
    EXPECT_EQ(moduleFromRaw("Userrules"), std::nullopt);
    EXPECT_EQ(moduleFromRaw("userrules "), std::nullopt);
    for (ModuleId m : {ModuleId::tray, ModuleId::settings, ModuleId::onboarding, ModuleId::userrules}) {
        const auto c = ModuleWindowConfiguration::forModule(m);
        EXPECT_EQ(c.vibrancyMaterial.has_value(), m == ModuleId::tray);
        EXPECT_EQ(c.isTransparent, m == ModuleId::tray);
        EXPECT_EQ(c.contentMinSize.has_value(), m == ModuleId::settings);
    }
}

}  // namespace
}  // namespace tessiva::webui

namespace tessiva::webui {
namespace {

// TESSIVA_HOME is pointed at a temporary folder before the preferences are opened, so the test
// keeps away from the user's own.
TEST(PreferencesFrameStoreTest, FramesSurviveAndDamagedEntriesAreIgnored) {
    tessiva::testing::TempDir home;
    ::setenv("TESSIVA_HOME", home.path().c_str(), 1);
    auto defaults = platform::UserDefaults::suite("test.frames");
    PreferencesFrameStore store(defaults);
    EXPECT_FALSE(store.load("Tessiva.SettingsApp"));
    ASSERT_TRUE(store.save("Tessiva.SettingsApp", {10, 20, 900.5, 700}));
    // Read through a second store on a newly requested suite, so the frame must come from the
    // preferences and not from the first store. The fraction in 900.5 has to survive.
    EXPECT_EQ(PreferencesFrameStore(platform::UserDefaults::suite("test.frames")).load("Tessiva.SettingsApp"),
              (Rect{10, 20, 900.5, 700}));
    // Too few numbers, a width of zero, no numbers at all, and one number too many: each must read
    // as no saved frame.
    for (const char* damaged : {"1 2 3", "1 2 0 5", "a b c d", "1 2 3 4 5"}) {
        defaults->set("WindowFrame.X", platform::PreferenceValue(damaged));
        EXPECT_FALSE(store.load("X")) << damaged;
    }
    ::unsetenv("TESSIVA_HOME");
}

}  // namespace
}  // namespace tessiva::webui
