// What an application event costs the posting thread: the coordinator converts it and
// pushes to four attached pages (bridges over page calls that complete at once).
#include <benchmark/benchmark.h>

#include <any>

#include "app/webui/coordinator/WebViewCallbackCoordinator.h"
#include "app/webui/rpc/WKWebViewBridge.h"
#include "app/webui/rpc/tests/BridgeFakes.h"

namespace tessiva::webui {
namespace {

// Sets up a coordinator with a private notification center and locator, so that a benchmark
// touches neither of the process-wide ones. Four bridges stand for the four pages and share one
// view, whose call count therefore covers them all.
struct FourPages {
    FourPages() {
        // One call makes one page: a single bridge serves all the services listed, as the settings
        // page does with three.
        auto attach = [&](std::vector<WebViewCallbackBridge*> services) {
            auto bridge = WKWebViewBridge::make(view, queue, clock);
            bridges.push_back(bridge);
            for (auto* s : services) s->attach(bridge);
        };
        attach({locator.trayCallbackService.get()});
        attach({locator.settingsCallbackService.get(), locator.userRulesCallbackService.get(), locator.filtersCallbackService.get()});
        attach({locator.onboardingCallbackService.get()});
        attach({locator.userRulesEditorCallbackService.get(), locator.settingsEditorCallbackService.get()});
        WebViewCallbackCoordinator::Dependencies d;
        d.eventBus = bus;
        d.center = &center;
        d.locator = &locator;
        // Only the two builders the benchmarks need are set. Posting an event that needs another
        // one would call an empty std::function, which throws.
        d.builders.effectiveTheme = [](app::Theme t) {
            ui::EffectiveThemeValue v;
            v.set_value(t == app::Theme::dark ? ui::EffectiveTheme_dark : ui::EffectiveTheme_light);
            return v;
        };
        d.builders.userRules = [](const std::vector<flm::FilterRule>& rules) {
            std::vector<ui::UserRule> out(rules.size());
            // The comma joins both setters into the one statement the loop repeats.
            for (size_t i = 0; i < rules.size(); ++i) out[i].set_rule(rules[i].ruleText), out[i].set_enabled(rules[i].isEnabled);
            return out;
        };
        d.assembleURLFilterState = []() -> runtime::Task<app::URLFilterUIState> { co_return app::URLFilterUIState(); };
        coordinator = std::make_unique<WebViewCallbackCoordinator>(std::move(d));
    }
    // The center and locator are handed over as plain pointers. Being declared before the
    // coordinator, they are destroyed after it.
    app::NotificationCenter center;
    std::shared_ptr<app::EventBusImpl> bus = std::make_shared<app::EventBusImpl>(center);
    WKWebViewAppLocator locator;
    std::shared_ptr<testing::CountingWebView> view = std::make_shared<testing::CountingWebView>();
    std::shared_ptr<testing::InlineMainQueue> queue = std::make_shared<testing::InlineMainQueue>();
    std::shared_ptr<runtime::Clock> clock = runtime::Clock::system();
    std::vector<std::shared_ptr<WKWebViewBridge>> bridges;
    std::unique_ptr<WebViewCallbackCoordinator> coordinator;
};

// Four pushes: tray, settings, onboarding and the editor.
void BM_ThemeEventToFourPages(benchmark::State& state) {
    FourPages pages;
    for (auto _ : state) pages.bus->post(app::AppEvent::effectiveThemeChanged, std::any(app::Theme::dark));
    // kIsRate divides the total by the elapsed time, so the counter reads as pushes per second,
    // not per event.
    state.counters["pushes"] = benchmark::Counter(double(pages.view->calls), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ThemeEventToFourPages)->Unit(benchmark::kMicrosecond);

// Two pushes carrying 100 user rules each.
void BM_UserRulesEventToTwoPages(benchmark::State& state) {
    FourPages pages;
    std::vector<flm::FilterRule> rules;
    // Every third rule, starting with the first, is disabled: 34 of the 100, leaving 66 enabled.
    for (int i = 0; i < 100; ++i) rules.push_back({"||tracker" + std::to_string(i) + ".example^", i % 3 != 0});
    // Built once outside the timed loop, so wrapping the rules is not measured.
    const std::any payload(rules);
    for (auto _ : state) pages.bus->post(app::AppEvent::userFilterChange, payload);
}
BENCHMARK(BM_UserRulesEventToTwoPages)->Unit(benchmark::kMicrosecond);

// An event no page listens to still runs the observers' lookup.
void BM_UnobservedEvent(benchmark::State& state) {
    FourPages pages;
    // networkStatusChanged is not in observedEvents, so the coordinator registers no observer for
    // it and its handler never runs.
    for (auto _ : state) pages.bus->post(app::AppEvent::networkStatusChanged, std::any(true));
}
BENCHMARK(BM_UnobservedEvent)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessiva::webui
