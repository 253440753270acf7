// What the extension host keeps per page while a browser opens and closes pages: every
// page reports blocked resources to the per-tab tracker and the daily reporter, then its
// tab closes, or, in the second case, never closes. The heap still held afterwards must
// not grow with the number of pages.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "extension/stats/BlockingStatsReporter.h"
#include "extension/stats/PerTabStatsTracker.h"
#include "extension/stats/bench/StatsBenchSupport.h"
#include "extension/stats/testing/FakeBrowser.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::extension {
namespace {

using namespace bench;

struct PerPageState {
    std::shared_ptr<PerTabStatsTracker> tracker;
    std::shared_ptr<BlockingStatsReporterImpl> reporter;
};

// One page's life: a report from each of two blockers, then, when `close`, its tab closes.
runtime::Task<void> visitPages(PerPageState state, int64_t pages, bool close) {
    for (int64_t key = 1; key <= pages; ++key) {
        auto page = std::make_shared<testing::FakeBrowserPage>(key, "https://site" + std::to_string(key) + ".example/");
        for (auto type : {app::SafariBlockerType::general, app::SafariBlockerType::privacy}) {
            co_await state.tracker->record(key, blockedUrls(key), type, page);
            co_await state.reporter->record(key, blockedUrls(key), type);
        }
        if (close) {
            co_await state.tracker->forgetPage(key);
            co_await state.reporter->forgetPage(key);
        }
    }
}

void runPages(benchmark::State& state, bool close) {
    const int64_t pages = state.range(0);
    auto settings = inMemorySettings();
    auto clock = std::make_shared<runtime::ManualClock>();
    size_t retained = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heapInUse();
        PerPageState host{PerTabStatsTracker::make(std::make_shared<testing::FakeBrowserPages>(), clock),
                          BlockingStatsReporterImpl::make(std::make_shared<app::NoOpStatisticsStore>(), settings, 1e9,
                                                          clock)};
        state.ResumeTiming();
        runtime::blockOn(runtime::poolExecutor(), visitPages(host, pages, close));
        state.PauseTiming();
        const size_t after = heapInUse();
        retained = after > before ? after - before : 0;
        host = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * pages);
    state.counters["retained_heap_bytes"] = static_cast<double>(retained);
}

void BM_PagesOpenedAndClosed(benchmark::State& state) { runPages(state, true); }
BENCHMARK(BM_PagesOpenedAndClosed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Tabs the browser never reports closed: the oldest pages give way beyond the limit.
void BM_PagesNeverClosed(benchmark::State& state) { runPages(state, false); }
BENCHMARK(BM_PagesNeverClosed)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessiva::extension
