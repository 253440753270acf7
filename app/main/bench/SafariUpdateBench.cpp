// One whole Safari update over the bundled catalogue with every filter on, stage by
// stage as a run performs them: active rules, reset, grouping, conversion and saving
// of the six blockers (concurrently), the engine build, and WebKit's compile of the six
// rule files through the content-blocker host. Reports seconds per stage, WebKit's
// share of the whole and the process's peak resident memory.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <unistd.h>

#include "app/main/PipelineStartup.h"
#include "app/pipeline/conversion/FiltersConverter.h"
#include "app/pipeline/conversion/RuleGrouping.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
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

void BM_SafariUpdateOfBundledCatalogue(benchmark::State& state) {
    Logger::shared().setLogLevel(LogLevel::error);
    Fixture fixture;
    auto& p = *fixture.pipeline;
    const auto constants = p.filterListManager()->constants();
    const GroupingIds ids{constants.userRulesId, constants.specialGroupId, constants.customGroupId};
    FiltersConverterImpl converter(std::make_shared<converter::ContentBlockerConverter>());
    double active = 0, reset = 0, grouping = 0, conversion = 0, engineBuild = 0, webkit = 0, total = 0;
    int64_t rules = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto filters = p.filterListManager()->getActiveRulesInfo();
        const auto t1 = Clock::now();
        p.rulesStorage()->resetStorage();
        const auto t2 = Clock::now();
        auto groups = groupActiveRules(filters, ids);
        const auto t3 = Clock::now();
        RunProgress progress(4);
        std::vector<std::future<std::optional<std::string>>> blockers;
        for (auto& [type, lines] : groups) {
            blockers.push_back(std::async(std::launch::async, [&, type = type, &lines = lines] {
                auto result = converter.convert(lines, progress);
                p.rulesStorage()->saveRules(result.safariRulesJSON, safariBlockerType(type));
                return result.advancedRulesText;
            }));
        }
        std::string advanced;
        for (auto& blocker : blockers) {
            if (auto text = blocker.get(); text && !text->empty()) advanced += *text + "\n";
        }
        const auto t4 = Clock::now();
        p.webExtension()->buildFilterEngine(advanced);
        const auto t5 = Clock::now();
        for (auto type : allSafariBlockerTypes()) {
            if (type == SafariBlockerType::advanced) continue;
            if (auto error = p.contentBlockerHost()->reloadContentBlocker(std::string(bundleIdentifier(type)))) {
                state.SkipWithError(error->message.c_str());
                return;
            }
        }
        const auto t6 = Clock::now();
        active += seconds(t0, t1);
        reset += seconds(t1, t2);
        grouping += seconds(t2, t3);
        conversion += seconds(t3, t4);
        engineBuild += seconds(t4, t5);
        webkit += seconds(t5, t6);
        total += seconds(t0, t6);
        rules = 0;
        for (const auto& f : filters) rules += static_cast<int64_t>(f.rules.size());
        state.SetIterationTime(seconds(t0, t6));
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["s_activeRules"] = active / n;
    state.counters["s_reset"] = reset / n;
    state.counters["s_grouping"] = grouping / n;
    state.counters["s_convertAndSave"] = conversion / n;
    state.counters["s_engineBuild"] = engineBuild / n;
    state.counters["s_webkitCompile"] = webkit / n;
    state.counters["webkitShare"] = webkit / total;
    state.counters["activeRules"] = static_cast<double>(rules);
    state.counters["peakRSS_MB"] = peakResidentMegabytes();
}

BENCHMARK(BM_SafariUpdateOfBundledCatalogue)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
}  // namespace tessiva::app
