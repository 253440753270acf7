/*
 * Drives real bridges over fake web views, a fake main queue and a manual clock to check how
 * modules are wired to services. A harness builds pages that share one locator, queue and clock; a
 * test then sends script messages in, or pushes callbacks out through the locator, and reads what
 * the fake view was asked to run. Pushes and reports are checked after draining the queue, while
 * calls are answered at once. The tests cover which calls a page may make, which page receives a
 * push, when repeated timeouts are reported, and what a change of visibility sends.
 */
#include <gtest/gtest.h>

#include "app/webui/factory/ModuleRegistration.h"
#include "app/webui/factory/VisibilityPushes.h"
#include "app/webui/host/channels/SideChannels.h"
#include "app/webui/host/channels/tests/HostFakes.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui {
namespace {

using Dict = ScriptValue::Dictionary;

// Answers every request at once with an empty reply.
class AnsweringService final : public WKWebViewServiceHandler {
public:
    // The immediate reply is what lets Page::call read the outcome without draining the queue.
    void handleRequest(std::string_view, std::string_view, ReplyBytes reply) override { reply(std::string()); }
};

struct Page {
    std::shared_ptr<testing::FakeWebView> view = std::make_shared<testing::FakeWebView>();
    std::shared_ptr<WKWebViewBridge> bridge;

    // "resolved", or the reject reason.
    std::string call(const std::string& method) {
        // Cleared so that the last entry can only come from this request. Pushes recorded earlier
        // are lost too, so read pushes() before using call() on the same page.
        view->calls.clear();
        bridge->didReceive(ScriptMessage(
            "rpc", ScriptValue(Dict{{"id", ScriptValue(1)}, {"method", ScriptValue(method)}, {"bytes", ScriptValue(std::string())}}),
            true));
        if (view->calls.empty()) return "unanswered";
        const auto& c = view->calls.back();
        // Any script other than the resolve one is taken as a rejection, and its "reason" argument
        // becomes the outcome.
        return c.body == "window.__resolveRpc(id, bytes)" ? "resolved" : c.text("reason");
    }
    // Method names of the pushes in the order the view received them, skipping RPC answers.
    std::vector<std::string> pushes() const {
        std::vector<std::string> out;
        for (const auto& c : view->calls)
            if (c.body == "window.__dispatchCallback(method, bytes)") out.push_back(c.text("method"));
        return out;
    }
};

// Every service name gets the same handler, so whether a call succeeds depends on the module's
// registration alone. Pages made from one harness share the locator, so a later page can take over
// callbacks from an earlier one.
struct WiringHarness {
    Page page(ModuleId module) {
        Page p;
        // The bridge has to exist before registration, which attaches the module's services to it.
        p.bridge = WKWebViewBridge::make(p.view, queue, clock);
        registerModule(module, p.bridge, provider, locator);
        return p;
    }
    WKWebViewAppLocator locator;
    std::shared_ptr<testing::FakeMainQueue> queue = std::make_shared<testing::FakeMainQueue>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<AnsweringService> service = std::make_shared<AnsweringService>();
    std::vector<std::string> provided;
    // Holds this, so a harness must stay where it was built; a copy's provider would still record
    // into the original. Names are kept in the order they are asked for.
    ServiceProvider provider = [this](std::string_view name) -> std::shared_ptr<WKWebViewServiceHandler> {
        provided.emplace_back(name);
        return service;
    };
};

// Two refusals are told apart: "no-service" when the page has no such service at all, and
// "restricted" when it has the service but not that method. SettingsService on the user rules page
// shows the second: SelectFile resolves while GetSettings does not.
TEST(HostWiring, EachPageMayCallOnlyItsServicesAndInternalSubset) {
    struct Case {
        ModuleId module;
        std::string method;
        std::string outcome;
    };
    std::vector<Case> cases;
    // Onboarding has InternalService registered yet is refused each of these methods, so the
    // outcome is "restricted" and not "no-service".
    for (const char* m : {"OpenSettingsWindow", "OpenUserRulesWindow", "CloseUserRulesWindow", "GetSystemLanguage",
                          "ShowInFinder", "reportAnIssue", "OpenDiagnosticsWindow"})
        cases.push_back({ModuleId::onboarding, std::string("InternalService.") + m, "restricted"});
    cases.insert(cases.end(), {
        {ModuleId::tray, "InternalService.OpenSettingsWindow", "resolved"},
        {ModuleId::tray, "InternalService.OpenUserRulesWindow", "restricted"},
        {ModuleId::tray, "SettingsService.GetSettings", "no-service"},
        {ModuleId::tray, "UserRulesService.GetUserRules", "no-service"},
        {ModuleId::tray, "TraySettingsService.GetStatistics", "resolved"},
        {ModuleId::settings, "InternalService.OpenSettingsWindow", "restricted"},
        {ModuleId::settings, "InternalService.CloseUserRulesWindow", "restricted"},
        {ModuleId::settings, "InternalService.OpenUserRulesWindow", "resolved"},
        {ModuleId::settings, "AppInfoService.GetAbout", "resolved"},
        {ModuleId::userrules, "InternalService.GetSystemLanguage", "resolved"},
        {ModuleId::userrules, "InternalService.ShowInFinder", "restricted"},
        {ModuleId::userrules, "FiltersService.GetFiltersMetadata", "no-service"},
        {ModuleId::userrules, "SettingsService.SelectFile", "resolved"},
        {ModuleId::userrules, "SettingsService.GetSettings", "restricted"},
        {ModuleId::userrules, "SettingsService.ResetSettings", "restricted"},
        {ModuleId::onboarding, "OnboardingService.OnboardingDidComplete", "resolved"},
        {ModuleId::onboarding, "SettingsService.GetSettings", "no-service"},
    });
    WiringHarness h;
    for (const auto& c : cases) {
        // A new page for each case keeps one call's traffic out of the next.
        auto page = h.page(c.module);
        EXPECT_EQ(page.call(c.method), c.outcome) << rawValue(c.module) << " " << c.method;
    }
}

TEST(HostWiring, ServicesAreTakenInRegistrationOrder) {
    WiringHarness h;
    h.page(ModuleId::userrules);
    // The order is part of the expectation. Callback services do not appear, as they are not
    // requested from the provider.
    EXPECT_EQ(h.provided, (std::vector<std::string>{"ThemeService", "UserRulesService", "InternalService", "TelemetryService",
                                                   "SettingsService"}));
}

TEST(HostWiring, AMissingServiceIsRefusedAsNoService) {
    WiringHarness h;
    // Replaced before page() is called, because registration is when the provider is handed over.
    h.provider = [&](std::string_view name) -> std::shared_ptr<WKWebViewServiceHandler> {
        return name == "ThemeService" ? nullptr : h.service;
    };
    auto page = h.page(ModuleId::tray);
    // A service the provider returns as null looks to the page like one that was never registered,
    // and the page's other services go on working.
    EXPECT_EQ(page.call("ThemeService.GetEffectiveTheme"), "no-service");
    EXPECT_EQ(page.call("TelemetryService.RecordEvent"), "resolved");
}

TEST(HostWiring, AfterANewHostPushesReachOnlyTheNewPage) {
    WiringHarness h;
    // Creation order matters: the second settings page must take the settings callbacks from the
    // first, while the user rules page made in between keeps its own.
    auto old = h.page(ModuleId::settings);
    auto editorBefore = h.page(ModuleId::userrules);
    auto fresh = h.page(ModuleId::settings);
    ui::BoolValue on;
    on.set_value(true);
    // The first three go through handlers of the settings window, the last through the editor's.
    // That last one has the same service name, SettingsCallbackService, but must reach only the
    // user rules page.
    h.locator.settingsCallbackService->onProtectionStatusChanged(on);
    h.locator.userRulesCallbackService->onUserFilterChange(ui::UserRulesCallbackState());
    h.locator.filtersCallbackService->onFiltersUpdate(ui::EmptyValue());
    h.locator.settingsEditorCallbackService->onEffectiveThemeChanged(ui::EffectiveThemeValue());
    h.queue->drain();
    EXPECT_TRUE(old.pushes().empty());
    EXPECT_EQ(fresh.pushes(),
              (std::vector<std::string>{"SettingsCallbackService.OnProtectionStatusChanged",
                                        "UserRulesCallbackService.onUserFilterChange", "FiltersCallbackService.OnFiltersUpdate"}));
    // Opening a new settings page must not detach the editor, and the editor must not see the
    // settings window's pushes.
    EXPECT_EQ(editorBefore.pushes(), std::vector<std::string>{"SettingsCallbackService.OnEffectiveThemeChanged"});
}

TEST(HostWiring, ThreeTimeOutsInARowReportOncePerCycle) {
    WiringHarness h;
    auto page = h.page(ModuleId::settings);
    auto presenter = std::make_shared<testing::RecordingPresenter>();
    monitorRecurringTimeouts(*page.bridge, presenter, h.queue);
    // Pushes a callback that the view never completes, then moves the clock 31 seconds on, so the
    // wait costs no real time. The drain lets the result reach the monitor.
    auto timeOut = [&] {
        page.bridge->push(std::string(), "SettingsCallbackService.OnWindowDidBecomeMain");
        h.clock->advance(std::chrono::seconds(31));
        h.queue->drain();
    };
    auto succeed = [&] {
        // Cleared so that back() is this push and not an older one that timed out.
        page.view->calls.clear();
        page.bridge->push(std::string(), "SettingsCallbackService.OnWindowDidBecomeMain");
        // The push must reach the view before its completion can be called; the second drain then
        // carries the success to the monitor.
        h.queue->drain();
        page.view->calls.back().completion(ScriptValue());
        h.queue->drain();
    };
    // The run goes 1, 2, back to 0 on success, then 1, 2. Four timeouts in total, but never three
    // in a row, so nothing is reported.
    timeOut();
    timeOut();
    succeed();
    timeOut();
    timeOut();
    EXPECT_TRUE(presenter->calls.empty()) << "two, a success, two more";
    // The third in a row, which is the one that reports.
    timeOut();
    EXPECT_EQ(presenter->calls, std::vector<std::string>{"timeout"});
    timeOut();
    EXPECT_EQ(presenter->calls.size(), 1u) << "quiet until a call succeeds";
    // A success both resets the count and allows a new report, so the next three timeouts bring
    // the total to two.
    succeed();
    timeOut();
    timeOut();
    timeOut();
    EXPECT_EQ(presenter->calls.size(), 2u);
}

TEST(HostWiring, VisibilityPushes) {
    WiringHarness h;
    // The pages are created first so that the locator's callbacks lead to their bridges when the
    // pushes are sent.
    auto tray = h.page(ModuleId::tray);
    auto settings = h.page(ModuleId::settings);
    auto onboarding = h.page(ModuleId::onboarding);
    int trayHidden = 0;
    VisibilityPushDependencies d;
    d.locator = &h.locator;
    d.effectiveTheme = [] {
        ui::EffectiveThemeValue v;
        v.set_value(ui::EffectiveTheme_dark);
        return v;
    };
    d.trayHidden = [&] { ++trayHidden; };
    d.mainQueue = h.queue;

    // visibilityPushes returns a function that takes the new visibility: true for shown, false for
    // hidden. Each use here asks for a new one, so the result cannot depend on state kept in a
    // single returned function.
    visibilityPushes(ModuleId::tray, d)(true);
    visibilityPushes(ModuleId::tray, d)(false);
    EXPECT_EQ(trayHidden, 0) << "restored in a main-thread task";
    h.queue->drain();
    EXPECT_EQ(trayHidden, 1);
    // Showing and then hiding gives the theme first, followed by two visibility changes.
    EXPECT_EQ(tray.pushes(), (std::vector<std::string>{"TrayCallbackService.OnEffectiveThemeChanged",
                                                       "TrayCallbackService.OnTrayWindowVisibilityChange",
                                                       "TrayCallbackService.OnTrayWindowVisibilityChange"}));
    // For these two modules a show and a hide together produce one push, unlike the tray.
    visibilityPushes(ModuleId::settings, d)(true);
    visibilityPushes(ModuleId::settings, d)(false);
    visibilityPushes(ModuleId::onboarding, d)(true);
    visibilityPushes(ModuleId::onboarding, d)(false);
    h.queue->drain();
    EXPECT_EQ(settings.pushes(), std::vector<std::string>{"SettingsCallbackService.OnWindowDidBecomeMain"});
    EXPECT_EQ(onboarding.pushes(), std::vector<std::string>{"OnboardingCallbackService.OnEffectiveThemeChanged"});
    // The user rules module has no visibility pushes and gets an empty function, so a caller must
    // test the result before invoking it.
    EXPECT_FALSE(visibilityPushes(ModuleId::userrules, d));
}

}  // namespace
}  // namespace tessiva::webui
