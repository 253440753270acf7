// A full update of the bundled catalogue (every packaged list downloaded, parsed and
// stored) and getActiveRulesRaw over all of it: time, size and peak memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "flm/library/Manager.h"
#include "flm/schema/Codec.h"

namespace {

using namespace tessiva::flm::library;
namespace fs = std::filesystem;

// Peak resident memory of the process since the last reset, in MiB.
void resetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel gives this line in kB: "VmHWM: 2048 kB" becomes 2.0, as std::stod skips the leading
// blanks and stops at the unit. Returns 0 when there is no such line.
double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The folder name depends on the process id alone, so two workspaces alive at once would share and
// delete the same folder. Removing it on construction clears what a killed run with the same id
// left.
struct Workspace {
    fs::path dir;
    Workspace() {
        dir = fs::temp_directory_path() / ("flm-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
    }
    ~Workspace() { fs::remove_all(dir); }
};

// Goes through the encoded request and response, so the cost of the codec is part of what is
// measured.
template <class Response>
Response call(Manager& m, int method, const google::protobuf::MessageLite& request) {
    return *tessiva::flm::decode<Response>(m.call(method, tessiva::flm::encode(request)));
}

// Pulls the bundled catalogue, installs and enables every filter and updates them all.
pb::UpdateResult installAndUpdateAll(Manager& m) {
    // The workspace starts empty, so the filters the pull reports as added are the whole
    // catalogue.
    const auto pulled = call<pb::PullMetadataResponse>(m, 18, pb::EmptyRequest());
    pb::InstallFilterListsRequest install;
    *install.mutable_ids() = pulled.result().added_filters();
    install.set_is_installed(true);
    call<pb::InstallFilterListsResponse>(m, 2, install);
    pb::EnableFilterListsRequest enable;
    *enable.mutable_ids() = install.ids();
    enable.set_is_enabled(true);
    call<pb::EnableFilterListsResponse>(m, 1, enable);
    pb::UpdateFiltersRequest update;
    // Expiry must not leave a list out, or the run would measure less than a full update.
    update.set_ignore_filters_expiration(true);
    return call<pb::UpdateFiltersResponse>(m, 9, update).result();
}

pb::Configuration configIn(const fs::path& dir) {
    pb::Configuration c = Manager::defaultConfiguration();
    c.set_working_directory(dir.string());
    c.set_metadata_url(std::string("file://") + TESSIVA_FLM_CATALOGUE);
    c.mutable_filters_compilation_policy()->add_constants("brakvel_ext_safari");
    return c;
}

void BM_FullUpdateOfBundledCatalogue(benchmark::State& state) {
    double peak = 0;
    int64_t rules = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the manager, so the folder is deleted after the manager has been
        // destroyed.
        Workspace ws;
        resetPeakMemory();
        state.ResumeTiming();
        Manager m(configIn(ws.dir));
        const auto result = installAndUpdateAll(m);
        state.PauseTiming();
        // The peak is reset on each pass, so the largest of the passes is what gets reported.
        peak = std::max(peak, peakMemoryMiB());
        // Starts again on each pass, so the counter shows the rules of one update and not the sum
        // of three.
        rules = 0;
        for (const auto& f : result.updated_list()) rules += f.rules().rules_count();
        if (!result.filters_errors().empty()) state.SkipWithError("a list failed to update");
        // The next pass begins by pausing the timer, so it must be running again here.
        state.ResumeTiming();
    }
    state.counters["lists"] = 8;
    state.counters["rules"] = static_cast<double>(rules);
    state.counters["peak_rss_MiB"] = peak;
}
BENCHMARK(BM_FullUpdateOfBundledCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetActiveRulesRaw(benchmark::State& state) {
    Workspace ws;
    Manager m(configIn(ws.dir));
    installAndUpdateAll(m);
    // Reset after the update, so its higher peak doesn't hide that of the reads.
    resetPeakMemory();
    size_t bytes = 0;
    int rules = 0;
    for (auto _ : state) {
        const std::string answer = m.call(24, tessiva::flm::encode(pb::GetActiveRulesRawRequest()));
        bytes = answer.size();
        // Keeps the compiler from discarding an answer that nothing else reads.
        benchmark::DoNotOptimize(answer.data());
    }
    const auto decoded = *tessiva::flm::decode<pb::GetActiveRulesRawResponse>(
        m.call(24, tessiva::flm::encode(pb::GetActiveRulesRawRequest())));
    // Newlines separate the rules, so the last one has none after it: "a\nb" counts 1 + 1 = 2, and
    // an empty text counts 0.
    for (const auto& r : decoded.rules()) rules += static_cast<int>(std::count(r.rules().begin(), r.rules().end(), '\n') + (r.rules().empty() ? 0 : 1));
    state.counters["answer_MiB"] = static_cast<double>(bytes) / (1 << 20);
    state.counters["rules"] = rules;
    state.counters["peak_rss_MiB"] = peakMemoryMiB();
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_GetActiveRulesRaw)->Unit(benchmark::kMillisecond);

}  // namespace
