// The active rules of 500000 rule lines, as the framework answers them: decoding the
// response, splitting the texts into rules, and the whole service call through the
// framework's C interface. Peak heap bytes are counted by the allocation hooks below.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "flm/client/FLM.h"
#include "flm/client/RuleLines.h"
#include "flm/client/tests/fake/FakeFramework.h"
#include "flm/schema/Codec.h"
#include <fstream>

namespace {

// Both counters work in malloc_usable_size units, the block's real size and not the size asked
// for, so that a free takes off exactly what its allocation added. They are atomic because
// operator new can run on any thread.
std::atomic<int64_t> liveBytes{0};
std::atomic<int64_t> peakBytes{0};

void countAllocation(void* p) {
    if (!p) return;
    // fetch_add returns the total from before the addition, so the size is added once more to get
    // the new one.
    const int64_t now = liveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = peakBytes.load();
    // A failed exchange reloads peak with the current value, so the loop ends as soon as this
    // thread stores its total or another has stored one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
}

}  // namespace

// Replaces the global operator new for the program; memory taken straight from malloc is not
// counted. A request for zero bytes becomes one byte, so a null result can only mean failure.
void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    countAllocation(p);
    return p;
}
void operator delete(void* p) noexcept {
    // The size has to be read before the free, while the block is still valid.
    if (p) liveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace tessiva::flm {
namespace {

namespace pb = filter_list_manager;

constexpr int kRuleLines = 500000;
constexpr int kFilters = 10;

std::string synthesizedAnswer() {
    pb::GetActiveRulesRawResponse response;
    for (int f = 0; f < kFilters; ++f) {
        auto* info = response.add_rules();
        info->set_filter_id(f + 1);
        info->set_group_id(f % 7 + 1);
        info->set_is_trusted(f == 0);
        std::string text;
        // With a one-digit filter and a five-digit index a line takes 46 bytes, so 48 for each of
        // the 50000 lines avoids regrowth.
        text.reserve(kRuleLines / kFilters * 48);
        for (int i = 0; i < kRuleLines / kFilters; ++i) {
            fmt::format_to(std::back_inserter(text), "||ads-{}-{}.example.com^$third-party,script\n", f, i);
        }
        info->set_rules(std::move(text));
    }
    return encode(response);
}

const std::string& answer() {
    // Built on the first call and kept. The benchmarks call this before their loops, so building
    // it stays out of their times and peaks.
    static const std::string bytes = synthesizedAnswer();
    return bytes;
}

// Heap growth above what was live when the measured part began.
class PeakScope {
public:
    // Lowers the shared peak to the present live total, so only one scope can measure at a time.
    PeakScope() : base_(liveBytes.load()) { peakBytes.store(base_); }
    int64_t peak() const { return peakBytes.load() - base_; }

private:
    int64_t base_;
};

void reportPeak(benchmark::State& state, int64_t peak) {
    state.counters["peak_MiB"] = benchmark::Counter(static_cast<double>(peak) / (1024.0 * 1024.0));
    state.counters["answer_MiB"] = benchmark::Counter(static_cast<double>(answer().size()) / (1024.0 * 1024.0));
    state.counters["rules"] = kRuleLines;
}

void BM_DecodeActiveRulesRaw(benchmark::State& state) {
    const std::string& bytes = answer();
    int64_t peak = 0;
    for (auto _ : state) {
        PeakScope scope;
        auto response = decodeOrThrow<pb::GetActiveRulesRawResponse>(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(response);
        peak = std::max(peak, scope.peak());
    }
    reportPeak(state, peak);
}
BENCHMARK(BM_DecodeActiveRulesRaw)->Unit(benchmark::kMillisecond);

void BM_SplitActiveRules(benchmark::State& state) {
    const auto response = decodeOrThrow<pb::GetActiveRulesRawResponse>(answer().data(), answer().size());
    int64_t peak = 0;
    for (auto _ : state) {
        // A scope for each pass; the largest growth of all passes is reported.
        PeakScope scope;
        size_t count = 0;
        for (const auto& info : response.rules()) {
            // Each filter's rules are released before the next filter is split, so the peak does
            // not add up all ten filters.
            auto rules = activeRules(info.rules());
            count += rules.size();
            benchmark::DoNotOptimize(rules);
        }
        if (count != kRuleLines) state.SkipWithError("wrong rule count");
        peak = std::max(peak, scope.peak());
    }
    reportPeak(state, peak);
}
BENCHMARK(BM_SplitActiveRules)->Unit(benchmark::kMillisecond);

// The whole service call: the framework's record copied out, decoded, split.
void BM_GetActiveRulesInfo(benchmark::State& state) {
    fake::reset();
    const std::string bytes = answer();
    fake::setCallHandler([&bytes](int32_t method, const std::string&) {
        fake::Answer a;
        // Only the raw rules call gets the prepared answer; other methods get a default one.
        if (method == static_cast<int32_t>(MethodId::getActiveRulesRaw)) a.bytes = bytes;
        return a;
    });
    const auto dir = std::filesystem::temp_directory_path() / ("tessiva-flm-bench-" + newUuidString());
    std::filesystem::create_directories(dir / "flm");
    std::ofstream(dir / "flm" / "bkflm_standard.db").put('\n');
    FLM::Config cfg;
    cfg.dbDirPath = (dir / "flm").string();
    cfg.defaultDbDirPath = (dir / "shipped").string();
    FLM::Environment env;
    env.loadFramework = [] { return FrameworkLibrary::load(TESSIVA_FAKE_FLM_PATH); };
    FLM flm(cfg, {}, env);
    // Called once ahead of the loop, so its cost is not measured.
    flm.getAllFilters();
    int64_t peak = 0;
    for (auto _ : state) {
        PeakScope scope;
        auto active = flm.getActiveRulesInfo();
        if (active.size() != kFilters) state.SkipWithError("wrong filter count");
        benchmark::DoNotOptimize(active);
        peak = std::max(peak, scope.peak());
    }
    reportPeak(state, peak);
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_GetActiveRulesInfo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessiva::flm
