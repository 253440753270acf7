// Build time and file sizes for 50k and 200k advanced rules, and lookup latency (p50,
// p99) for page URLs of 50 bytes to 4 KB, cold and warm.
//
// The rules are the advanced rules of the real filter lists packaged under /usr/share
// (scriptlets, CSS injection, extended CSS and cosmetic exceptions), read by the rule
// converter, and repeated for sub-domains of their sites to reach the count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/WebExtension.h"
#include "engine/ConverterRuleParser.h"

namespace fs = std::filesystem;
using namespace tessiva::engine;
namespace converter = tessiva::converter;

namespace {

const char* kAssets = "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/assets";

// A packaged list line that becomes an advanced rule (scriptlets, CSS injection, extended
// CSS, cosmetic exceptions), with the domains it names; the converter reads the lists'
// own syntax.
std::optional<std::pair<std::string, std::string>> advancedLine(const std::string& line) {
    if (line.starts_with("!")) return std::nullopt;
    if (line.starts_with("@@") && (line.find("$generichide") != std::string::npos ||
                                   line.find("$elemhide") != std::string::npos ||
                                   line.find("$ghide") != std::string::npos))
        return std::make_pair(std::string(), line);
    std::size_t at = line.find('#');
    if (at == std::string::npos) return std::nullopt;
    std::string_view body = std::string_view(line).substr(at);
    bool advanced = body.starts_with("##+js(") || body.starts_with("#$#") || body.starts_with("#?#") ||
                    body.starts_with("#%#") || (body.starts_with("##") && (body.find(":style(") != std::string::npos ||
                                                                          body.find(":has(") != std::string::npos ||
                                                                          body.find(":has-text(") != std::string::npos));
    if (!advanced) return std::nullopt;
    return std::make_pair(line.substr(0, at), line);
}

struct Corpus {
    std::vector<std::string> lines;
    std::vector<std::string> hosts;  // sites named by the rules, for the lookups
};

const Corpus& baseCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        for (const auto& entry : fs::recursive_directory_iterator(kAssets)) {
            if (entry.path().extension() != ".txt") continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                auto converted = advancedLine(line);
                if (!converted) continue;
                c.lines.push_back(converted->second);
                std::string_view domains = converted->first;
                std::size_t comma = domains.find(',');
                std::string firstDomain(domains.substr(0, comma));
                if (!firstDomain.empty() && firstDomain[0] != '~' && firstDomain.find('*') == std::string::npos)
                    c.hosts.push_back(firstDomain);
            }
        }
        return c;
    }();
    return corpus;
}

// `count` rules: the packaged ones, then copies of the site-specific ones for
// sub-domains ("m1.", "m2.", ...) of their sites.
std::string rulesText(std::size_t count) {
    const Corpus& base = baseCorpus();
    std::string text;
    std::size_t made = 0;
    for (int copy = 0; made < count; ++copy) {
        for (const auto& line : base.lines) {
            if (made == count) break;
            std::size_t marker = line.find('#');
            bool generic = marker == 0 || line.starts_with("@@");
            if (copy == 0) {
                text += line;
            } else {
                if (generic) continue;
                std::string prefix(1, 'm');
                prefix += std::to_string(copy);
                prefix.push_back('.');
                std::string domains = line.substr(0, marker);
                std::string renamed;
                std::size_t start = 0;
                while (start <= domains.size()) {
                    std::size_t comma = domains.find(',', start);
                    if (comma == std::string::npos) comma = domains.size();
                    std::string d = domains.substr(start, comma - start);
                    if (!renamed.empty()) renamed += ",";
                    renamed += d.starts_with("~") ? "~" + prefix + d.substr(1) : prefix + d;
                    start = comma + 1;
                }
                text += renamed + line.substr(marker);
            }
            text += "\n";
            ++made;
        }
    }
    return text;
}

struct BuiltFolder {
    fs::path root;
    std::size_t rules;
    explicit BuiltFolder(std::size_t n) : rules(n) {
        root = fs::temp_directory_path() / ("tessiva-engine-bench-" + std::to_string(n));
        fs::remove_all(root);
        WebExtension(root, std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15)).buildFilterEngine(rulesText(n));
    }
    ~BuiltFolder() { fs::remove_all(root); }
};

const BuiltFolder& builtFolder(std::size_t n) {
    static std::map<std::size_t, std::unique_ptr<BuiltFolder>> folders;
    auto& slot = folders[n];
    if (!slot) slot = std::make_unique<BuiltFolder>(n);
    return *slot;
}

void BM_Build(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    std::string text = rulesText(n);
    fs::path root = fs::temp_directory_path() / "tessiva-engine-bench-build";
    fs::remove_all(root);
    WebExtension container(root, std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15));
    WebExtension::BuildReport report;
    for (auto _ : state) container.buildFilterEngine(text, &report);
    fs::path folder = root / ".webext";
    state.counters["rules"] = report.rulesCount;
    state.counters["rules.txt_KB"] = fs::file_size(folder / "rules.txt") / 1024.0;
    state.counters["rules.bin_KB"] = fs::file_size(folder / "rules.bin") / 1024.0;
    state.counters["engine.bin_KB"] = fs::file_size(folder / "engine.bin") / 1024.0;
    fs::remove_all(root);
}
BENCHMARK(BM_Build)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A page URL of about `length` bytes on a site the rules name.
std::string pageUrl(std::size_t length, std::mt19937& rng) {
    const auto& hosts = baseCorpus().hosts;
    std::string url = "https://www." + hosts[rng() % hosts.size()] + "/";
    const char* words[] = {"news", "article", "2026", "media", "assets", "video", "id", "page", "ref", "utm_source"};
    while (url.size() < length) {
        url += words[rng() % 10];
        url += (rng() % 4 == 0) ? "?" : "/";
    }
    url.resize(length);
    return url;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

// Wall time and the thread's own processor time of each lookup, in microseconds; the
// second leaves out time spent waiting for a processor on a busy machine.
struct Samples {
    std::vector<double> wall;
    std::vector<double> cpu;
};

void report(benchmark::State& state, const Samples& s) {
    state.counters["p50_us"] = percentile(s.wall, 0.50);
    state.counters["p99_us"] = percentile(s.wall, 0.99);
    state.counters["p50_cpu_us"] = percentile(s.cpu, 0.50);
    state.counters["p99_cpu_us"] = percentile(s.cpu, 0.99);
}

double threadCpuMicros() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

template <typename F>
void timed(Samples& samples, F&& f) {
    double cpuStart = threadCpuMicros();
    auto start = std::chrono::steady_clock::now();
    f();
    samples.wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    samples.cpu.push_back(threadCpuMicros() - cpuStart);
}

// Warm: the container has loaded the build and its rule cache knows the page's rules.
void BM_LookupWarm(benchmark::State& state) {
    const auto& folder = builtFolder(static_cast<std::size_t>(state.range(0)));
    WebExtension container(folder.root, std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15));
    std::mt19937 rng(7);
    std::vector<std::string> urls;
    for (int i = 0; i < 64; ++i) urls.push_back(pageUrl(static_cast<std::size_t>(state.range(1)), rng));
    for (const auto& u : urls) container.lookup(u, std::nullopt);
    Samples samples;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& url = urls[i++ % urls.size()];
        timed(samples, [&] { benchmark::DoNotOptimize(container.lookup(url, url)); });
    }
    report(state, samples);
}

// Cold: a fresh container per lookup, which reads "meta.bin", loads the index and reads
// every rule it needs from the rules file.
void BM_LookupCold(benchmark::State& state) {
    const auto& folder = builtFolder(static_cast<std::size_t>(state.range(0)));
    auto parser = std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15);
    std::mt19937 rng(11);
    Samples samples;
    for (auto _ : state) {
        std::string url = pageUrl(static_cast<std::size_t>(state.range(1)), rng);
        state.PauseTiming();
        WebExtension container(folder.root, parser);
        state.ResumeTiming();
        timed(samples, [&] { benchmark::DoNotOptimize(container.lookup(url, url)); });
    }
    report(state, samples);
}

void lookupArgs(benchmark::internal::Benchmark* b) {
    for (long rules : {50000L, 200000L})
        for (long length : {50L, 500L, 1000L, 4096L}) b->Args({rules, length});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_LookupWarm)->Apply(lookupArgs)->Iterations(2000);
BENCHMARK(BM_LookupCold)->Apply(lookupArgs)->Iterations(100);

}  // namespace
