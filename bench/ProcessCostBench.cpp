// Whole processes of our small programs, as a user's machine runs them: a converter-only
// conversion of an empty file and of EasyList, and a process that looks a page up in the
// advanced-blocking engine once. Each reports the process's time from start to exit, its
// own peak resident memory and the count of shared libraries it loads.
//
// With TESSIVA_BENCH_BEFORE naming a folder that holds the same two programs of an
// earlier build (tessiva_convert_list, tessiva_engine_probe), each round runs both
// builds' process, alternating which goes first, and the figures stand side by side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "converter/ContentBlockerConverter.h"
#include "converter/corpus/FilterListFiles.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ProcessCost {
    double seconds = 0;
    double peakMegabytes = 0;
};

long highWaterKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// Runs the program to its end, its output dropped. The peak is read from the process
// itself as it exits (stopped there by tracing it): the wait's figure would count the
// memory of this process, which the child starts on.
std::optional<ProcessCost> runMeasured(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return std::nullopt;
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFSTOPPED(status)) return std::nullopt;  // never started
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    long peak = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) < 0) return std::nullopt;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        long forward = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak = highWaterKilobytes(pid);
        } else if (WSTOPSIG(status) != SIGTRAP) {
            forward = WSTOPSIG(status);
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, forward);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return ProcessCost{std::chrono::duration<double>(Clock::now() - start).count(), static_cast<double>(peak) / 1024.0};
}

// The shared libraries the loader maps for the program, as it lists them itself.
int loadedLibraries(const std::string& program) {
    FILE* listing = ::popen(("LD_TRACE_LOADED_OBJECTS=1 '" + program + "'").c_str(), "r");
    if (listing == nullptr) return -1;
    int count = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, listing) != nullptr) {
        if (std::string_view(line).find("=>") != std::string_view::npos) ++count;
    }
    ::pclose(listing);
    return count;
}

struct Build {
    std::string label;
    std::string convertList;
    std::string engineProbe;
};

std::vector<Build> builds() {
    std::vector<Build> all{{"", TESSIVA_CONVERT_LIST, TESSIVA_ENGINE_PROBE}};
    if (const char* before = std::getenv("TESSIVA_BENCH_BEFORE"); before && *before) {
        const fs::path folder(before);
        all.push_back({"before", (folder / "tessiva_convert_list").string(), (folder / "tessiva_engine_probe").string()});
    }
    return all;
}

// The benchmark's files, removed when the program ends.
struct ScratchFolder {
    fs::path path = fs::temp_directory_path() / ("tessiva-process-bench-" + std::to_string(::getpid()));
    ScratchFolder() { fs::create_directories(path); }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

const fs::path& scratch() {
    static const ScratchFolder folder;
    return folder.path;
}

// Runs each build's process once per round, the first alternating, and reports the
// medians; the iteration time is this build's.
void measureRounds(benchmark::State& state, const std::vector<std::string>& args, std::string Build::*program) {
    const auto all = builds();
    std::vector<std::vector<double>> seconds(all.size());
    std::vector<double> peak(all.size(), 0);
    std::size_t round = 0;
    for (auto _ : state) {
        double own = 0;
        for (std::size_t k = 0; k < all.size(); ++k) {
            const std::size_t i = (k + round) % all.size();
            const auto cost = runMeasured(all[i].*program, args);
            if (!cost) {
                state.SkipWithError((all[i].*program + " failed").c_str());
                return;
            }
            seconds[i].push_back(cost->seconds);
            peak[i] = std::max(peak[i], cost->peakMegabytes);
            if (i == 0) own = cost->seconds;
        }
        state.SetIterationTime(own);
        ++round;
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        auto& s = seconds[i];
        std::sort(s.begin(), s.end());
        const std::string suffix = all[i].label.empty() ? "" : "_" + all[i].label;
        state.counters["s_median" + suffix] = s[s.size() / 2];
        state.counters["peakRSS_MB" + suffix] = peak[i];
        state.counters["libraries" + suffix] = loadedLibraries(all[i].*program);
    }
}

void BM_ConvertEmptyFileProcess(benchmark::State& state) {
    const fs::path empty = scratch() / "empty.txt";
    std::ofstream{empty};
    measureRounds(state, {empty.string(), (scratch() / "empty.json").string()}, &Build::convertList);
}

void BM_ConvertEasyListProcess(benchmark::State& state) {
    const auto lists = tessiva::converter::corpus::packagedFilterLists();
    const auto easyList = std::find_if(lists.begin(), lists.end(), [](const auto& l) { return l.name == "EasyList"; });
    if (easyList == lists.end()) {
        state.SkipWithError("EasyList is not installed");
        return;
    }
    measureRounds(state, {easyList->path.string(), (scratch() / "easylist.json").string()}, &Build::convertList);
}

// An engine built from the advanced rules of every packaged list, by this build.
std::optional<fs::path> engineFolder() {
    static const std::optional<fs::path> folder = []() -> std::optional<fs::path> {
        std::vector<std::string> lines;
        for (const auto& list : tessiva::converter::corpus::packagedFilterLists()) {
            auto more = tessiva::converter::corpus::readLines(list.path);
            lines.insert(lines.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
        }
        if (lines.empty()) return std::nullopt;
        const fs::path rules = scratch() / "advanced.txt";
        {
            const auto result = tessiva::converter::ContentBlockerConverter().convertArray(
                lines, tessiva::converter::SafariVersion::autodetect(), true);
            std::ofstream(rules, std::ios::binary) << result.advancedRulesText.value_or("");
        }
        lines = {};
        ::malloc_trim(0);
        const fs::path container = scratch() / "engine";
        if (!runMeasured(TESSIVA_ENGINE_PROBE, {"build", container.string(), rules.string()})) return std::nullopt;
        return container;
    }();
    return folder;
}

void BM_EngineFirstLookupProcess(benchmark::State& state) {
    const auto folder = engineFolder();
    if (!folder) {
        state.SkipWithError("no engine could be built from the packaged lists");
        return;
    }
    measureRounds(state, {"lookup", folder->string(), "https://www.youtube.com/watch?v=1"}, &Build::engineProbe);
}

BENCHMARK(BM_ConvertEmptyFileProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ConvertEasyListProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EngineFirstLookupProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
