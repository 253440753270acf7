// Parse throughput of the rule factory (lines to rules) on real filter lists.
#include <benchmark/benchmark.h>

#include "converter/RuleFactory.h"
#include "converter/corpus/FilterListFiles.h"

namespace tessiva::converter {
namespace {

// The static loads the packaged lists once, on the first call, and that call comes before the
// timed loop, so reading files never counts towards a measurement. The vector is not changed
// afterwards, so the returned pointer stays valid between benchmarks. A name that was not loaded
// gives null.
const std::vector<std::string>* listLines(const std::string& name) {
    static const auto lists = [] {
        std::vector<std::pair<std::string, std::vector<std::string>>> loaded;
        for (const auto& list : corpus::packagedFilterLists()) loaded.emplace_back(list.name, corpus::readLines(list.path));
        return loaded;
    }();
    // Binding by reference matters: the address returned must be that of the stored lines, not of
    // a copy that dies with the loop.
    for (const auto& [listName, lines] : lists)
        if (listName == name) return &lines;
    return nullptr;
}

void BM_CreateRules(benchmark::State& state, const std::string& name, SafariVersion version) {
    const auto* lines = listLines(name);
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // what keeps the null pointer from being dereferenced.
    if (lines == nullptr) {
        state.SkipWithError("filter list not installed");
        return;
    }
    std::size_t rules = 0;
    for (auto _ : state) {
        // A new counter each time lets every iteration start from the same state.
        ErrorsCounter counter;
        auto created = RuleFactory::createRules(*lines, version, &counter);
        rules = created.size();
        benchmark::DoNotOptimize(created.data());
    }
    // The flag multiplies the count of one iteration by the number of iterations and divides by
    // the measured time: 50,000 rules over 10 iterations in 2 s give 250,000 rules/s.
    state.counters["rules/s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(lines->size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["rules"] = static_cast<double>(rules);
}

void BM_CreateAndFilter(benchmark::State& state, const std::string& name, SafariVersion version) {
    const auto* lines = listLines(name);
    if (lines == nullptr) {
        state.SkipWithError("filter list not installed");
        return;
    }
    std::size_t rules = 0;
    for (auto _ : state) {
        auto created = RuleFactory::createRules(*lines, version);
        auto kept = RuleFactory::filterOutExceptions(created, version);
        // The rate is based on the rules that enter the filter, not on those it keeps.
        rules = created.size();
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["rules/s"] =
        benchmark::Counter(static_cast<double>(rules), benchmark::Counter::kIsIterationInvariantRate);
}

// The second argument only labels the benchmark; the string after it must match a packaged list's
// name exactly, or the run is skipped with an error.
BENCHMARK_CAPTURE(BM_CreateRules, EasyList_Safari26, std::string("EasyList"), SafariVersion::Case::safari26)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateRules, EasyList_Safari15, std::string("EasyList"), SafariVersion::Case::safari15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateRules, uBOFilters_Safari26, std::string("uBO filters"), SafariVersion::Case::safari26)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateRules, EasyPrivacy_Safari26, std::string("EasyPrivacy"), SafariVersion::Case::safari26)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateAndFilter, EasyList_Safari26, std::string("EasyList"), SafariVersion::Case::safari26)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CreateAndFilter, uBOFilters_Safari26, std::string("uBO filters"), SafariVersion::Case::safari26)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessiva::converter
