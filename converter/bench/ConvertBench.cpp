// convertArray per filter list and Safari version (time, peak heap, output bytes and
// entries), beside the time WebKit's own content-extension compiler takes to compile
// the same output and the bytes of the store it writes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <new>

#include "converter/AffinityRulesGrouper.h"
#include "converter/ContentBlockerConverter.h"
#include "converter/corpus/FilterListFiles.h"
#include "platform/contentfilter/ContentFilterCompiler.h"

// Heap accounting for the peak-memory counter: every allocation and release of the
// process while `gCounting` is on. It is on for one untimed conversion, which frees
// only what it allocated, and off in the timed loops, so the times are the
// conversion's own.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<long long> gHeapNow{0};
std::atomic<long long> gHeapPeak{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (!gCounting.load(std::memory_order_relaxed)) return p;
    const long long now = gHeapNow.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                          static_cast<long long>(malloc_usable_size(p));
    long long peak = gHeapPeak.load();
    while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
    }
    return p;
}
void uncounted(void* p) {
    if (p == nullptr) return;
    if (gCounting.load(std::memory_order_relaxed)) gHeapNow.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;

// The general blocker's lines of a list, grouped as the pipeline does.
const std::vector<std::string>& blockerLines(const corpus::FilterListFile& list) {
    static std::map<std::string, std::vector<std::string>> cache;
    auto& lines = cache[list.name];
    if (lines.empty()) {
        auto grouped = AffinityRulesGrouper::group({{ContentBlockerType::general, corpus::readLines(list.path)}});
        lines = std::move(grouped[ContentBlockerType::general]);
    }
    return lines;
}

// The most heap one conversion of `lines` holds at once.
long long peakHeap(const std::vector<std::string>& lines, SafariVersion version) {
    const long long base = gHeapNow.load();
    gHeapPeak.store(base);
    gCounting.store(true);
    long long peak = 0;
    {
        const ConversionResult result = ContentBlockerConverter().convertArray(lines, version, true);
        peak = gHeapPeak.load() - base;
        gCounting.store(false);
    }
    return peak;
}

// Time and peak heap of converting `lines`, with the counters both benchmarks report.
// The untimed conversion that measures the heap also warms the allocator, so the timed
// ones do not depend on what the benchmarks before them left.
void measureConversion(benchmark::State& state, const std::vector<std::string>& lines, SafariVersion version) {
    const long long peak = peakHeap(lines, version);
    ConversionResult result;
    for (auto _ : state) {
        result = ContentBlockerConverter().convertArray(lines, version, true);
        benchmark::DoNotOptimize(result.safariRulesJSON.data());
    }
    state.counters["lines"] = static_cast<double>(lines.size());
    state.counters["entries"] = static_cast<double>(result.safariRulesCount);
    state.counters["discarded"] = static_cast<double>(result.discardedSafariRules);
    state.counters["json_MB"] = static_cast<double>(result.safariRulesJSON.size()) / 1e6;
    state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["rules/s"] =
        benchmark::Counter(static_cast<double>(lines.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ConvertArray(benchmark::State& state, corpus::FilterListFile list, SafariVersion version) {
    measureConversion(state, blockerLines(list), version);
}

// EasyList, EasyPrivacy and the extension's own filters as one blocker's lines.
const std::vector<std::string>& threeListsLines() {
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> all;
        for (const auto& list : corpus::packagedFilterLists()) {
            if (list.name != "EasyList" && list.name != "EasyPrivacy" && list.name != "uBO filters") continue;
            const auto& part = blockerLines(list);
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }();
    return lines;
}

void BM_ConvertThreeLists(benchmark::State& state, SafariVersion version) {
    measureConversion(state, threeListsLines(), version);
}

// WebKit's compile of `lines`' output: time, and the bytes of the compiled store a web
// view loads (the smaller, the less every page load maps and the less the update writes).
void measureWebKitCompile(benchmark::State& state, const std::vector<std::string>& lines, SafariVersion version) {
    const auto result = ContentBlockerConverter().convertArray(lines, version, true);
    const auto store = std::filesystem::temp_directory_path() / ("tessiva-bench-" + std::to_string(::getpid()));
    const platform::ContentFilterCompiler webkit(store);
    std::uintmax_t storeBytes = 0;
    for (auto _ : state) {
        const auto outcome = webkit.compile("bench", result.safariRulesJSON);
        if (!outcome.ok) {
            state.SkipWithError(("WebKit refused the output: " + outcome.error).c_str());
            break;
        }
        storeBytes = 0;
        for (const auto& file : outcome.files) storeBytes += std::filesystem::file_size(store / file);
    }
    state.counters["entries"] = static_cast<double>(result.safariRulesCount);
    state.counters["json_MB"] = static_cast<double>(result.safariRulesJSON.size()) / 1e6;
    state.counters["store_MB"] = static_cast<double>(storeBytes) / 1e6;
    state.counters["store_bytes_per_entry"] =
        result.safariRulesCount ? static_cast<double>(storeBytes) / static_cast<double>(result.safariRulesCount) : 0;
    std::error_code ec;
    std::filesystem::remove_all(store, ec);
}

void BM_WebKitCompile(benchmark::State& state, corpus::FilterListFile list, SafariVersion version) {
    measureWebKitCompile(state, blockerLines(list), version);
}

const bool registered = [] {
    benchmark::RegisterBenchmark("convertArray/three lists/26.0", BM_ConvertThreeLists, SafariVersion(C::safari26))
        ->Unit(benchmark::kMillisecond)
        ->MinTime(1.0);
    benchmark::RegisterBenchmark(
        "webkitCompile/three lists/26.0",
        [](benchmark::State& state) { measureWebKitCompile(state, threeListsLines(), SafariVersion(C::safari26)); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    for (const auto& list : corpus::packagedFilterLists()) {
        std::vector<SafariVersion> versions{C::safari26};
        if (list.name == "EasyList" || list.name == "EasyPrivacy") versions = {C::safari14, C::safari15, C::safari26};
        for (SafariVersion version : versions) {
            const std::string suffix = list.name + "/" + version.description();
            benchmark::RegisterBenchmark(("convertArray/" + suffix).c_str(), BM_ConvertArray, list, version)
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
            benchmark::RegisterBenchmark(("webkitCompile/" + suffix).c_str(), BM_WebKitCompile, list, version)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1)
                ->UseRealTime();  // WebKit compiles on its own thread
        }
    }
    return true;
}();

}  // namespace
}  // namespace tessiva::converter
