// The answer to a page's "requestRules" at about 2,000 style rules for the page:
// engine lookup, payload and the JSON text that goes to the browser. Reports the
// median and the 99th percentile of one answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "engine/ConverterRuleParser.h"
#include "extension/host/AdvancedBlockerHandler.h"

namespace {

using namespace tessiva;

// Builds the filter engine that the benchmark queries, in a folder under the system's temporary
// one. The folder is emptied before the build, so files left by an earlier run cannot take part,
// and it is removed again at the end.
struct Engine {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tessiva-request-rules-bench";
    std::shared_ptr<engine::WebExtension> webExtension;

    Engine() {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        webExtension = std::make_shared<engine::WebExtension>(
            dir, std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::Case::safari16_4));
        std::string rules;
        for (int i = 0; i < 1000; ++i) {
            rules += "news.example#$#.promo-" + std::to_string(i) + " { display: none !important; }\n";
            rules += "example#$#.generic-ad-" + std::to_string(i) + " { display: none !important; }\n";
            rules += "other" + std::to_string(i) + ".test#$#.elsewhere { display: none !important; }\n";
        }
        rules += "news.example#%#//scriptlet('set-constant', 'adsEnabled', 'false')\n";
        webExtension->buildFilterEngine(rules);
    }
    ~Engine() { std::filesystem::remove_all(dir); }
};

void RequestRulesAnswer(benchmark::State& state) {
    // Static, because the library may call this function several times to settle the iteration
    // count; the build then runs once, before the timed loop.
    static Engine engine;
    const nlohmann::json request = {{"requestId", "bench"},
                                    {"url", "https://www.news.example/today/story.html"},
                                    {"topUrl", "https://www.news.example/"},
                                    {"requestedAt", 1}};
    std::vector<double> micros;
    size_t css = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        nlohmann::json answer = extension::processScriptMessageAndGetResponseUserInfo(*engine.webExtension, request);
        std::string text = answer.dump();
        benchmark::DoNotOptimize(text);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        css = answer.at("payload").at("css").size();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["css_rules"] = static_cast<double>(css);
    // The samples are sorted, so a position is a percentile: of 200 samples, index 100 gives the
    // median and index 198 the 99th percentile.
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
}
BENCHMARK(RequestRulesAnswer)->Unit(benchmark::kMillisecond);

}  // namespace
