// The user-rules limit check at its largest accepted input, and the filter list the
// settings page loads, encoded as the page receives it.
#include <benchmark/benchmark.h>

#include <asio/io_context.hpp>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/services/filters/FiltersServiceImpl.h"
#include "app/services/testing/FakeFiltersSupervisor.h"
#include "flm/client/GraphemeCount.h"
#include "app/services/userrules/UserRulesLimits.h"
#include "app/webui/rpc/MessageCodec.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::services {
namespace {

// 150,000 rules of 223 or 224 bytes: 32 MiB in all, every rule checked.
const ui::UserRules& largestAcceptedRules() {
    static const ui::UserRules rules = [] {
        ui::UserRules out;
        const size_t count = 150000;
        const size_t base = kMaxUserRulesBytes / count;
        size_t extra = kMaxUserRulesBytes % count;
        for (size_t i = 0; i < count; ++i) {
            std::string rule = "||ads" + std::to_string(i) + ".example^$third-party,domain=";
            rule.resize(base + (extra > 0 ? 1 : 0), 'x');
            if (extra > 0) --extra;
            out.add_rules()->set_rule(std::move(rule));
        }
        return out;
    }();
    return rules;
}

// Rules of 65,536 characters, each `character` long, up to 32 MiB in all.
ui::UserRules longestAcceptedRules(const std::string& character) {
    ui::UserRules out;
    std::string rule;
    for (size_t i = 0; i < kMaxUserRuleCharacters; ++i) rule += character;
    for (size_t i = 0; i < kMaxUserRulesBytes / rule.size(); ++i) out.add_rules()->set_rule(rule);
    return out;
}

void BM_UserRulesLimitCheck(benchmark::State& state) {
    static const ui::UserRules twoByte = longestAcceptedRules("\xC3\xA9");       // one code point each
    static const ui::UserRules combined = longestAcceptedRules("e\xCC\x81");     // two code points each
    const auto& rules = state.range(0) == 0 ? largestAcceptedRules() : state.range(0) == 1 ? twoByte : combined;
    for (auto _ : state) {
        if (userRulesBoundPassed(rules, 150000)) state.SkipWithError("refused an accepted list");
    }
    state.counters["rules"] = static_cast<double>(rules.rules_size());
}
// 0: most rules; 1: longest rules of two-byte characters; 2: longest rules of
// combined characters, the only ones whose characters must be walked.
BENCHMARK(BM_UserRulesLimitCheck)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The combined characters' walk through ICU's break iterator alone, for comparison.
void BM_CombinedCharactersWithICUAlone(benchmark::State& state) {
    static const ui::UserRules combined = longestAcceptedRules("e\xCC\x81");
    for (auto _ : state) {
        for (const auto& rule : combined.rules())
            benchmark::DoNotOptimize(flm::countGraphemesWithICU(rule.rule(), kMaxUserRuleCharacters));
    }
}
BENCHMARK(BM_CombinedCharactersWithICUAlone)->Unit(benchmark::kMillisecond);

// The bundled catalogue, repeated `copies` times under fresh ids.
std::vector<std::pair<flm::FilterInfo, int64_t>> catalogue(int copies) {
    std::ifstream in(std::string(TESSIVA_BENCH_CATALOGUE));
    const auto json = nlohmann::json::parse(in);
    std::vector<std::pair<flm::FilterInfo, int64_t>> out;
    for (int copy = 0; copy < copies; ++copy) {
        for (const auto& f : json.at("filters")) {
            flm::FilterInfo info;
            info.filterId = f.value("filterId", 0) + copy * 1000;
            info.groupId = f.value("groupId", 0);
            info.name = f.value("name", "");
            info.summary = f.value("description", "");
            info.homepage = f.value("homepage", "");
            info.version = "2.0.0.1";
            info.isEnabled = copy == 0;
            out.emplace_back(std::move(info), 40000);
        }
    }
    return out;
}

void BM_GetFiltersMetadataEncoded(benchmark::State& state) {
    auto supervisor = std::make_shared<testing::FakeFiltersSupervisor>();
    supervisor->stored = catalogue(static_cast<int>(state.range(0)));
    asio::io_context io;
    FiltersServiceImpl service(FiltersServiceDependencies{supervisor, nullptr,
                                                          std::make_shared<UserSettings>(), {}, io.get_executor()});
    size_t bytes = 0;
    for (auto _ : state) {
        std::string encoded;
        service.getFiltersMetadata({}, [&](const ui::Filters& filters) { webui::encodeInto(filters, encoded); });
        io.restart();
        io.run();
        bytes = encoded.size();
    }
    state.counters["filters"] = static_cast<double>(supervisor->stored.size());
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetFiltersMetadataEncoded)->Arg(1)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessiva::app::services

int main(int argc, char** argv) {
    tessiva::Logger::shared().setHandlers({});  // the traced calls' lines are not measured
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
