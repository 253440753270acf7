// Feedback with logs over a 100 MiB log (50 MiB current file and 50 MiB backup): the time
// from asking for the attachments to the finished request body, and the peak memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "app/support/report/Support.h"
#include "shared/support/SupportArchive.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;

// Answers each query with an empty or fixed value, so no filters, user rules or rules files add to
// the work being timed.
class NoSources final : public SupportSources {
public:
    runtime::Task<std::vector<flm::FilterInfo>> enabledFilters() override { co_return std::vector<flm::FilterInfo>{}; }
    runtime::Task<std::vector<flm::FilterInfo>> allFilters() override { co_return std::vector<flm::FilterInfo>{}; }
    runtime::Task<std::vector<flm::FilterRule>> userRules() override { co_return std::vector<flm::FilterRule>{}; }
    std::vector<std::pair<std::string, std::string>> thirdPartyDependencies() override { return {}; }
    DiagnosticSettings currentSettings() override { return {}; }
    bool advancedRules() override { return false; }
    bool brakvelExtra() override { return false; }
    bool protectionEnabled() override { return true; }
    runtime::Task<SafariExtension::Status> blockerStatus(SafariBlockerType) override {
        co_return SafariExtension::Status::ok;
    }
    std::chrono::system_clock::time_point lastFiltersUpdate() override { return {}; }
    runtime::Task<std::string> applicationId() override { co_return std::string("APPID"); }
    runtime::Task<URLFilterState> urlFilterState() override { co_return URLFilterState{}; }
    BloomMetadata bloomMetadata() override { return {}; }
    std::optional<int64_t> protectionLevelOption() override { return std::nullopt; }
    std::optional<std::string> lastError() override { return std::nullopt; }
    runtime::Task<std::optional<fs::path>> blockerRulesFile(const std::string&) override { co_return std::nullopt; }
    runtime::Task<std::optional<fs::path>> mailRulesFile(const std::string&) override { co_return std::nullopt; }
};

// Log-like text: time stamps, levels and words, so that it compresses as a log does.
void writeLog(const fs::path& path, size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    // Every call starts from the same seed, so one build writes the same text into both log files
    // and in each run, and results can be compared.
    std::mt19937 random(42);
    const char* words[] = {"filter", "update", "request", "blocker", "rules", "loaded", "converted", "sent"};
    size_t written = 0;
    std::string line;
    // The size is tested before a line is added, so the file ends with the line that reaches the
    // limit and may pass it by part of that line. Minutes wrap at 60 and seconds at 59, so a pair
    // of them comes back only after 3540 lines.
    for (size_t n = 0; written < bytes; ++n) {
        line = "2026-12-14 13:" + std::to_string(n % 60) + ":" + std::to_string(n % 59) + ".123 tessiva[4242] I: ";
        for (int i = 0; i < 12; ++i) line += std::string(words[random() % 8]) + " " + std::to_string(random() % 100000) + " ";
        line += '\n';
        out << line;
        written += line.size();
    }
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in KiB and is the highest value since the process started, so it never
    // falls. A later reading can show growth only beyond the earlier peak.
    return usage.ru_maxrss;
}

void FeedbackAttachmentsOverA100MiBLog(benchmark::State& state) {
    // The process id keeps two runs at the same time out of each other's folder.
    const fs::path root = fs::temp_directory_path() / ("tessiva-attachments-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "tmp");
    writeLog(root / "Tessiva-group.log", 50u << 20);
    writeLog(root / "Tessiva-group.log.1", 50u << 20);
    // Replaces the log collection with two plain copies, which count towards the measured time.
    // The lambda holds root by reference, so it must not be called after this function returns.
    SupportUtils::setLogExporter([&](const fs::path& folder, const SupportLogWindow&) {
        fs::copy_file(root / "Tessiva-group.log", folder / "Tessiva-group.log");
        fs::copy_file(root / "Tessiva-group.log.1", folder / "Tessiva-group.log.1");
    });
    SupportImpl::Environment env;
    env.temporaryFolder = root / "tmp";
    SupportImpl support(std::make_shared<NoSources>(), env);
    // Read after the logs are written, so the baseline already includes the memory that setup
    // needed.
    const long before = peakKiB();
    size_t bodyBytes = 0;
    for (auto _ : state) {
        auto files = runtime::blockOn(runtime::poolExecutor(), support.generateAttachments(true, "state text"));
        // The request is only built, and nothing here sends it. Its body must be present, since
        // the size is read through it without a check.
        const auto request = feedbackRequest("https://backend.invalid", FeedbackForm{"APPID", "3.0", "me@example.org", "en", "Bug", "text"}, files);
        bodyBytes = request.request.body->size();
        benchmark::DoNotOptimize(bodyBytes);
        // Clearing tmp stays out of the measured time. Each pass then starts with an empty folder,
        // while the two source logs one level up stay for the next pass.
        state.PauseTiming();
        for (const auto& entry : fs::directory_iterator(root / "tmp")) fs::remove_all(entry.path());
        state.ResumeTiming();
    }
    // The body size is that of the last pass. It is in bytes and divided by 1 << 20, while the
    // peaks are in KiB and divided by 1024.
    state.counters["body_MiB"] = static_cast<double>(bodyBytes) / (1 << 20);
    state.counters["peak_RSS_MiB"] = static_cast<double>(peakKiB()) / 1024;
    state.counters["peak_RSS_before_MiB"] = static_cast<double>(before) / 1024;
    fs::remove_all(root);
}
// The work runs on pool threads while this one waits, so wall time is used instead of the CPU time
// of the waiting thread.
BENCHMARK(FeedbackAttachmentsOverA100MiBLog)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace tessiva::app

BENCHMARK_MAIN();
