// One whole Safari update over the bundled catalogue with every filter on, stage by
// stage as a run performs them: active rules, reset, the run's converter (grouping,
// conversion and saving of the six blockers at once, the engine build), and the reload
// of the six blockers through the content-blocker host, whose worker processes compile
// them at once. Then a second update in which nothing changed, and last, in the same run, the
// baseline: WebKit compiling the same six files one after another in one process.
// Reports seconds per stage, the ratios to the baseline, and the peak resident memory
// of this process (the main program's part) and of the largest worker.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <unistd.h>

#include "app/main/PipelineStartup.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/folders/FileStorage.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "app/pipeline/conversion/SafariConverter.h"
#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

// This process's own peak. The children's figure of getrusage is no measure of a
// worker: a spawned child starts on the parent's memory and keeps its high-water mark.
double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// This process's peak so far, read between stages to tell which stage set it.
double peakSoFarMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// Figures of the update benchmarks, for the baseline's ratios.
double gWholeUpdate = 0, gWorkerCompiles = 0, gNothingChanged = 0;

// The six reloads at once, as the reload manager issues them.
std::optional<std::string> reloadSixBlockers(platform::ContentBlockerHost& host) {
    std::vector<std::future<std::optional<platform::ContentBlockerError>>> reloads;
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        reloads.push_back(std::async(std::launch::async, [&host, type] {
            return host.reloadContentBlocker(std::string(bundleIdentifier(type)));
        }));
    }
    std::optional<std::string> failure;
    for (auto& reload : reloads) {
        if (auto error = reload.get(); error && !failure) failure = error->message;
    }
    return failure;
}

struct Fixture {
    std::filesystem::path root;
    std::unique_ptr<PipelineStartup> pipeline;

    Fixture() {
        root = std::filesystem::temp_directory_path() / ("tessiva-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root);
        PipelineStartup::Options options;
        options.groupFolder = root / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.standardDefaults = std::make_shared<platform::UserDefaults>("bench", root / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", root / "groupDefaults");
        pipeline = std::make_unique<PipelineStartup>(std::move(options));
        auto flm = pipeline->filterListManager();
        std::vector<int64_t> ids;
        for (const auto& filter : flm->getAllFilters()) ids.push_back(filter.filterId);
        flm->setFilters(ids, true);
    }
    ~Fixture() {
        pipeline.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// The pipeline of the whole update, kept for the benchmarks after it.
std::unique_ptr<Fixture> benchmarkFixture;

// Reads the converter's results to the end; the first failure, if any.
runtime::Task<std::string> readResults(runtime::AsyncStream<SafariConversionResult> results) {
    std::string failure;
    for (;;) {
        auto element = co_await results.next();
        if (!element) break;
        const auto* error = std::get_if<BlockerConversionError>(&element->conversionInfo);
        if (error && failure.empty()) failure = std::string(rawValue(element->blockerType)) + ": " + error->description();
    }
    co_return failure;
}

void BM_SafariUpdateOfBundledCatalogue(benchmark::State& state) {
    Logger::shared().setLogLevel(LogLevel::error);
    auto fixtureHolder = std::make_unique<Fixture>();
    auto& p = *fixtureHolder->pipeline;
    const double peakAfterSetup = peakSoFarMegabytes();
    double active = 0, reset = 0, conversion = 0, webkit = 0, total = 0, peakAfterActive = 0, peakAfterConversion = 0;
    int64_t rules = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto filters = p.filterListManager()->getActiveRulesInfo();
        const auto t1 = Clock::now();
        peakAfterActive = peakSoFarMegabytes();
        p.rulesStorage()->resetStorage();
        const auto t2 = Clock::now();
        rules = 0;
        for (const auto& f : filters) rules += static_cast<int64_t>(f.rules.size());
        // The run's own converter: grouping, the six blockers converted and saved at
        // once, then the engine.
        auto results = p.locator().safariConverter()->convertRulesAndSave(std::move(filters), true,
                                                                          std::make_shared<RunProgress>(4));
        if (auto failure = runtime::blockOn(runtime::poolExecutor(), readResults(std::move(results)));
            !failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        const auto t3 = Clock::now();
        peakAfterConversion = peakSoFarMegabytes();
        // A fresh store each time: every blocker is compiled.
        std::filesystem::remove_all(p.contentBlockerHost()->storeDirectory());
        if (auto failure = reloadSixBlockers(*p.contentBlockerHost())) {
            state.SkipWithError(failure->c_str());
            return;
        }
        const auto t4 = Clock::now();
        active += seconds(t0, t1);
        reset += seconds(t1, t2);
        conversion += seconds(t2, t3);
        webkit += seconds(t3, t4);
        total += seconds(t0, t4);
        state.SetIterationTime(seconds(t0, t4));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["s_activeRules"] = active / n;
    state.counters["s_reset"] = reset / n;
    state.counters["s_convertSaveEngine"] = conversion / n;
    state.counters["s_workerCompiles"] = webkit / n;
    state.counters["compileShare"] = webkit / total;
    state.counters["workers"] = p.contentBlockerHost()->parallelCompiles();
    // Probes of which selectors WebKit keeps: the grammar's table, then the names the
    // lists use that the converter does not know (a count that does not depend on load).
    state.counters["selectorProbes"] = p.contentBlockerHost()->selectorProbesStarted();
    state.counters["activeRules"] = static_cast<double>(rules);
    state.counters["mainPeakRSS_MB"] = peakResidentMegabytes();
    state.counters["mainPeakRSSBySetup_MB"] = peakAfterSetup;
    state.counters["mainPeakRSSByActiveRules_MB"] = peakAfterActive;
    state.counters["mainPeakRSSByConversionEnd_MB"] = peakAfterConversion;
    state.counters["largestWorkerPeakRSS_MB"] =
        static_cast<double>(p.contentBlockerHost()->largestWorkerPeakKilobytes()) / 1024.0;
    gWholeUpdate = total / n;
    gWorkerCompiles = webkit / n;
    benchmarkFixture = std::move(fixtureHolder);
}

// The reload of the six blockers again, with none of their rule files changed.
void BM_NothingChangedUpdate(benchmark::State& state) {
    if (!benchmarkFixture) {
        state.SkipWithError("the whole update did not run");
        return;
    }
    auto& host = *benchmarkFixture->pipeline->contentBlockerHost();
    const unsigned compiles = host.compileCount();
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (auto failure = reloadSixBlockers(host)) {
            state.SkipWithError(failure->c_str());
            return;
        }
        const double took = seconds(t0, Clock::now());
        total += took;
        state.SetIterationTime(took);
    }
    if (host.compileCount() != compiles) state.SkipWithError("an unchanged blocker was compiled again");
    gNothingChanged = total / static_cast<double>(state.iterations());
    state.counters["s_nothingChanged"] = gNothingChanged;
}

// The same reload in the next start of the program: a host that knows only what is on
// disk (the records, and the WebKit version the workers told before). Nothing may start a
// worker; the figure to hold is well under 0.1 s for the six.
void BM_NothingChangedOnTheNextStart(benchmark::State& state) {
    if (!benchmarkFixture) {
        state.SkipWithError("the whole update did not run");
        return;
    }
    const auto group = benchmarkFixture->root / "group";
    auto converted = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(group)));
    const platform::UserDefaults settings("bench-next-start", benchmarkFixture->root / "next-start-settings");
    double total = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto host = makeContentBlockerHost(*converted, ContentBlockerHostPaths::inGroupFolder(group), settings);
        if (auto failure = reloadSixBlockers(*host)) {
            state.SkipWithError(failure->c_str());
            return;
        }
        const double took = seconds(t0, Clock::now());
        if (host->compileCount() != 0) {
            state.SkipWithError("an unchanged blocker was compiled on the next start");
            return;
        }
        total += took;
        state.SetIterationTime(took);
    }
    state.counters["s_nextStartReload"] = total / static_cast<double>(state.iterations());
}

// The baseline: WebKit's compile of the same six files one after another in one
// process, as the main program did before the workers (a program of its own, so that
// WebKit never counts in the main program's peak above).
void BM_SerialWebKitCompileBaseline(benchmark::State& state) {
    if (!benchmarkFixture) {
        state.SkipWithError("the whole update did not run");
        return;
    }
    auto& p = *benchmarkFixture->pipeline;
    const auto store = benchmarkFixture->root / "baseline-store";
    std::vector<std::string> args{store.string()};
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        args.emplace_back(bundleIdentifier(type));
        args.push_back(p.rulesStorage()->ruleFile(type).string());
    }
    double total = 0;
    for (auto _ : state) {
        std::filesystem::remove_all(store);
        const auto outcome = platform::runWorkerProcess(TESSIVA_SERIAL_COMPILE, args, std::chrono::hours(2),
                                                        *runtime::Clock::system());
        if (!outcome.succeeded() || outcome.output.rfind("seconds ", 0) != 0) {
            state.SkipWithError(("the serial compile " + outcome.describe() + ": " + outcome.output).c_str());
            return;
        }
        const double took = std::stod(outcome.output.substr(8));
        total += took;
        state.SetIterationTime(took);
    }
    const double serial = total / static_cast<double>(state.iterations());
    state.counters["s_serialCompile"] = serial;
    state.counters["wholeUpdate_to_serial"] = gWholeUpdate / serial;
    state.counters["workerCompiles_to_serial"] = gWorkerCompiles / serial;
    state.counters["s_nothingChanged"] = gNothingChanged;
    benchmarkFixture.reset();
}

BENCHMARK(BM_SafariUpdateOfBundledCatalogue)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_NothingChangedUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NothingChangedOnTheNextStart)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SerialWebKitCompileBaseline)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tessiva::app
