/*
 * Sets up a coordinator with everything around it: bridges whose pages record what they are sent,
 * an event bus over a private notification centre, a manual clock and an I/O context. An event
 * posted on the bus passes through the coordinator and a callback service to a bridge, and ends as
 * a line in one log shared by the pages, so a test can compare the order of pushes across pages.
 * Delayed work moves only when the test advances the clock and then runs the queued work; both
 * steps are needed before such a push shows.
 */
#pragma once

#include <asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/webui/coordinator/WebViewCallbackCoordinator.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::webui::testing {

// One page's web view: records each push as "<page> <method>" in a log shared by all pages.
class RecordingPage final : public WebViewAsyncInvoking {
public:
    RecordingPage(std::string name, std::shared_ptr<std::vector<std::string>> log, std::shared_ptr<std::mutex> lock)
        : name_(std::move(name)), log_(std::move(log)), lock_(std::move(lock)) {}
    // Needs entries under "method" and "bytes" that hold strings; at() throws if a key is missing.
    void callAsyncJavaScript(const std::string&, const ScriptValue::Dictionary& arguments,
                             std::function<void(JavaScriptResult)> completion) override {
        {
            std::lock_guard guard(*lock_);
            log_->push_back(name_ + " " + *arguments.at("method").asString());
            bytes.push_back(*arguments.at("bytes").asString());
        }
        // Called after the guard's scope has ended, so a completion that leads to another push can
        // take the same non-recursive mutex without a deadlock.
        completion(ScriptValue());
    }
    // The payload text of each push to this page, in the order of its log lines. takePushes() does
    // not empty it, so back() is the latest push.
    std::vector<std::string> bytes;

private:
    std::string name_;
    std::shared_ptr<std::vector<std::string>> log_;
    std::shared_ptr<std::mutex> lock_;
};

// Small stand-ins for the services' message builders.
inline CallbackMessageBuilders testBuilders() {
    CallbackMessageBuilders b;
    // Each updated filter becomes a successful entry: a result with filter 2 gives one entry with
    // id 2. An empty list gives a status without entries.
    b.filtersStatus = [](const flm::FiltersUpdateResult& r) {
        ui::FiltersStatus s;
        for (const auto& f : r.updatedList) {
            auto* e = s.add_status();
            e->set_id(int32_t(f.filterId));
            e->set_success(true);
        }
        return s;
    };
    b.safariExtensionUpdate = [](const app::CurrentExtensionState& st) {
        ui::SafariExtensionUpdate u;
        u.set_type(ui::SafariExtensionType(int(st.type)));
        return u;
    };
    b.effectiveTheme = [](app::Theme t) {
        ui::EffectiveThemeValue v;
        v.set_value(t == app::Theme::dark ? ui::EffectiveTheme_dark : ui::EffectiveTheme_light);
        return v;
    };
    b.importStatus = [](const app::ImportStatusDTO& d) {
        ui::ImportStatus s;
        s.set_success(d.success);
        for (auto id : d.consentFiltersIds) s.add_filters_ids(int32_t(id));
        return s;
    };
    b.userRules = [](const std::vector<flm::FilterRule>& rules) {
        std::vector<ui::UserRule> out;
        for (const auto& r : rules) {
            ui::UserRule u;
            u.set_rule(r.ruleText);
            u.set_enabled(r.isEnabled);
            out.push_back(u);
        }
        return out;
    };
    b.filtersIndex = [](const app::FiltersIndex&) { return ui::FiltersIndex(); };
    b.urlFilterState = [](const app::URLFilterUIState& s) {
        ui::URLFilterState m;
        m.set_enabled(s.enabled);
        m.set_user_intent_enabled(s.userIntentEnabled);
        return m;
    };
    return b;
}

// Four pages with real bridges, attached as the host factory attaches them; a private
// notification centre; the URL-filter work on a manual clock and an I/O context the
// test runs.
struct CoordinatorFixture {
    // The members that page() uses are declared further down, but their initialisers have run by
    // the time this body starts. Settings and the editor get separate service objects, so the same
    // method name can reach both pages and still be told apart by the page name.
    CoordinatorFixture() {
        tray = page("tray", {locator.trayCallbackService.get()});
        settings = page("settings", {locator.settingsCallbackService.get(), locator.userRulesCallbackService.get(),
                                     locator.filtersCallbackService.get()});
        onboarding = page("onboarding", {locator.onboardingCallbackService.get()});
        userrules = page("userrules", {locator.userRulesEditorCallbackService.get(),
                                       locator.settingsEditorCallbackService.get()});
    }

    std::shared_ptr<RecordingPage> page(const std::string& name, std::vector<WebViewCallbackBridge*> services) {
        auto view = std::make_shared<RecordingPage>(name, pushes, lock);
        auto bridge = WKWebViewBridge::make(view, queue, clock);
        // Keeps the bridge for as long as the fixture lives, whether or not a service holds on to
        // it.
        bridges.push_back(bridge);
        for (auto* s : services) s->attach(bridge);
        return view;
    }

    // The coordinator gets plain pointers to the centre and the locator and a closure over this,
    // so it must be destroyed before the fixture. Declaring the fixture first in a test gives that
    // order.
    std::unique_ptr<WebViewCallbackCoordinator> makeCoordinator() {
        WebViewCallbackCoordinator::Dependencies d;
        d.eventBus = bus;
        d.center = &center;
        d.locator = &locator;
        d.builders = testBuilders();
        d.clock = clock;
        d.executor = io.get_executor();
        // The lambda is not a coroutine itself; it hands this as an argument to a static one,
        // whose frame keeps its own copy. The running task therefore never reads the captures of a
        // lambda that may be gone.
        d.assembleURLFilterState = [this]() -> runtime::Task<app::URLFilterUIState> { return assembleState(this); };
        return std::make_unique<WebViewCallbackCoordinator>(std::move(d));
    }

    static runtime::Task<app::URLFilterUIState> assembleState(CoordinatorFixture* self) {
        app::URLFilterUIState state;
        state.enabled = true;
        // Counts first, then tests for odd: assembly 1 gives true, assembly 2 false, assembly 3
        // true.
        state.userIntentEnabled = ++self->assemblies % 2 == 1;
        co_return state;
    }

    // Runs the work that the clock and the pushes queued, on this thread.
    void runQueued() {
        // A poll() that runs out of work leaves the context stopped, and a later poll() would
        // return at once without this restart.
        io.restart();
        io.poll();
    }

    std::vector<std::string> takePushes() {
        std::lock_guard guard(*lock);
        auto out = std::move(*pushes);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly before the
        // next push is logged.
        pushes->clear();
        return out;
    }

    // Must stay above the bus, which is built from it and is destroyed before it.
    app::NotificationCenter center;
    std::shared_ptr<app::EventBusImpl> bus = std::make_shared<app::EventBusImpl>(center);
    WKWebViewAppLocator locator;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<InlineMainQueue> queue = std::make_shared<InlineMainQueue>();
    asio::io_context io;
    std::shared_ptr<std::vector<std::string>> pushes = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
    std::vector<std::shared_ptr<WKWebViewBridge>> bridges;
    std::shared_ptr<RecordingPage> tray, settings, onboarding, userrules;
    int assemblies = 0;
};

}  // namespace tessiva::webui::testing
