// The cost of counting blocked resources: one report per page for 10,000 pages through
// the reporter and the per-page tracker, and the heap both keep for those pages.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <string>
#include <vector>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "extension/stats/BlockingStatsReporter.h"
#include "extension/stats/PerTabStatsTracker.h"
#include "extension/stats/bench/StatsBenchSupport.h"
#include "extension/stats/testing/FakeBrowser.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/runtime/ManualClock.h"

namespace tessiva::extension {
namespace {

using namespace bench;

constexpr int kPages = 10000;

// Takes the reports by pointer, so the caller must keep them alive until the task ends; blockOn in
// the benchmark ensures this.
runtime::Task<void> recordAll(std::shared_ptr<BlockingStatsReporterImpl> reporter,
                              const std::vector<std::vector<std::string>>* reports) {
    for (int page = 0; page < kPages; ++page)
        co_await reporter->record(page, (*reports)[page], app::SafariBlockerType::general);
}

void BM_ReporterRecord10kPages(benchmark::State& state) {
    std::vector<std::vector<std::string>> reports;
    // Built once before the loop, so making the strings is neither timed nor part of the measured
    // heap.
    for (int page = 0; page < kPages; ++page) reports.push_back(blockedUrls(page));
    auto settings = inMemorySettings();
    auto clock = std::make_shared<runtime::ManualClock>();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Read before the reporter exists, so its own allocations are included, while the paused
        // timer leaves its construction out of the time.
        const size_t before = heapInUse();
        // The interval of 1e9 seconds is over 31 years and the manual clock is not advanced, so no
        // flush empties the counters before the heap is read.
        auto reporter = BlockingStatsReporterImpl::make(std::make_shared<app::NoOpStatisticsStore>(), settings, 1e9,
                                                        clock);
        state.ResumeTiming();
        runtime::blockOn(runtime::poolExecutor(), recordAll(reporter, &reports));
        state.PauseTiming();
        // Must be read before reset releases the reporter. Each iteration overwrites the value, so
        // the counter shows the last one.
        bytes = heapInUse() - before;
        reporter.reset();
        state.ResumeTiming();
    }
    // An item is one blocked address: 10,000 pages with 8 addresses make 80,000 per iteration.
    state.SetItemsProcessed(state.iterations() * kPages * kUrlsPerReport);
    state.counters["heap_bytes_per_10k_pages"] = static_cast<double>(bytes);
}
// Real time is used because the work runs on the pool executor, where the CPU time of the
// benchmark's own thread would miss it.
BENCHMARK(BM_ReporterRecord10kPages)->Unit(benchmark::kMillisecond)->UseRealTime();

runtime::Task<void> trackAll(std::shared_ptr<PerTabStatsTracker> tracker,
                             const std::vector<std::vector<std::string>>* reports,
                             const std::vector<std::shared_ptr<testing::FakeBrowserPage>>* pages) {
    for (int page = 0; page < kPages; ++page)
        co_await tracker->record(page, (*reports)[page], app::SafariBlockerType::general, (*pages)[page]);
}

void BM_TrackerRecord10kPages(benchmark::State& state) {
    std::vector<std::vector<std::string>> reports;
    std::vector<std::shared_ptr<testing::FakeBrowserPage>> pages;
    for (int page = 0; page < kPages; ++page) {
        reports.push_back(blockedUrls(page));
        pages.push_back(std::make_shared<testing::FakeBrowserPage>(page, "https://news.example/" + std::to_string(page)));
    }
    auto clock = std::make_shared<runtime::ManualClock>();
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const size_t before = heapInUse();
        auto tracker = PerTabStatsTracker::make(std::make_shared<testing::FakeBrowserPages>(), clock);
        state.ResumeTiming();
        runtime::blockOn(runtime::poolExecutor(), trackAll(tracker, &reports, &pages));
        state.PauseTiming();
        // The tracker keeps at most 1024 pages, so this is the heap of the last 1024, not of all
        // 10,000. The clock stands still, so all times are equal, and the multimap then yields
        // pages in the order they were inserted.
        bytes = heapInUse() - before;
        tracker.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kPages * kUrlsPerReport);
    state.counters["heap_bytes_per_10k_pages"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TrackerRecord10kPages)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessiva::extension
