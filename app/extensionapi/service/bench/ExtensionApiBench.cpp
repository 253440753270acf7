// The per-site check the extension asks for on every page load, over 150,000 user
// rules stored in the real filter-list manager (answers kept per rules version, and
// without), and one application-state call
// through the exported object (decode, task, answer, encode, decode).
#include <benchmark/benchmark.h>

#include <future>

#include "app/extensionapi/service/MainAppApiExport.h"
#include "app/extensionapi/service/tests/RealServices.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::extensionapi {
namespace {

namespace contract = tessiva::extensionapi;

constexpr size_t kUserRules = 150000;

// The services with 150,000 user rules, the allowlist rule of the looked-up site's
// enclosing domain last.
testing::RealServices& servicesWithManyRules() {
    static testing::RealServices* const real = [] {
        Logger::shared().setLogLevel(LogLevel::error);
        auto* services = new testing::RealServices();
        std::string text;
        for (size_t i = 0; i + 1 < kUserRules; ++i) {
            text += i % 2 ? "@@||site" + std::to_string(i) + ".example^$important,document\n"
                          : "||ads" + std::to_string(i) + ".example^$third-party\n";
        }
        text += "@@||example.com^$important,document\n";
        services->pipeline->filterListManager()->saveUserRules(text);
        return services;
    }();
    return *real;
}

void BM_SiteStateWith150kUserRules(benchmark::State& state) {
    auto& real = servicesWithManyRules();
    MainAppApiService api(real.dependencies());
    for (auto _ : state) {
        auto result = runtime::blockOn(runtime::poolExecutor(), api.currentFilteringState("https://shop.example.com/a"));
        if (result.isFilteringEnabled) state.SkipWithError("the enclosing domain's rule was not found");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SiteStateWith150kUserRules)->Unit(benchmark::kMillisecond);

// Without the kept answers: every page load reads the rules and checks them.
void BM_SiteStateWith150kUserRulesUncached(benchmark::State& state) {
    auto& real = servicesWithManyRules();
    auto deps = real.dependencies();
    deps.userRulesVersion = {};
    MainAppApiService api(std::move(deps));
    for (auto _ : state) {
        auto result = runtime::blockOn(runtime::poolExecutor(), api.currentFilteringState("https://shop.example.com/a"));
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_SiteStateWith150kUserRulesUncached)->Unit(benchmark::kMillisecond);

// The rule check alone, on texts already read.
void BM_SiteRulesCheckOn150kTexts(benchmark::State& state) {
    auto& real = servicesWithManyRules();
    const auto texts = runtime::blockOn(runtime::poolExecutor(), real.userRules->getUserRuleTexts());
    const SiteFilteringRules rules(real.pipeline->locator().urlFilteringChecker());
    for (auto _ : state) benchmark::DoNotOptimize(rules.isFilteringDisabled("shop.example.com", texts));
}
BENCHMARK(BM_SiteRulesCheckOn150kTexts)->Unit(benchmark::kMillisecond);

void BM_AppStateCall(benchmark::State& state) {
    auto& real = servicesWithManyRules();
    auto table = makeMainAppApiExport(std::make_shared<MainAppApiService>(real.dependencies()), runtime::poolExecutor());
    const auto* handler = table->callHandler(contract::mainAppApi::appState);
    const auto args = contract::encodePayload(contract::wire::AppStateArguments{});
    for (auto _ : state) {
        std::promise<std::string> answer;
        (*handler)(args, xpc::XPCReply([&](std::string payload, std::string) { answer.set_value(std::move(payload)); }));
        const auto reply = contract::decodePayload<contract::wire::AppStateReply>(answer.get_future().get());
        benchmark::DoNotOptimize(contract::unarchiveAppState(reply->app_state()));
    }
}
BENCHMARK(BM_AppStateCall)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessiva::app::extensionapi
