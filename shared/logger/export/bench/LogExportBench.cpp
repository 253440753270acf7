// Export from 100 MiB of log records (a current file and its backup): time per export,
// peak resident memory and the number of read calls the export made.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "shared/logger/Logger.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/RecordFormat.h"

namespace {

namespace fs = std::filesystem;
using tessiva::LogDate;

// Offsets a fixed base, so record times do not depend on when the benchmark runs. The cast keeps
// fractions such as the 0.01 s between records.
LogDate at(double seconds) {
    return LogDate{std::chrono::seconds(1'714'521'600)} +
           std::chrono::duration_cast<LogDate::duration>(std::chrono::duration<double>(seconds));
}

struct Corpus {
    fs::path dir;
    std::string logPath;
    double lastSecond = 0;

    Corpus() {
        // Replaces the handlers for the whole process, so records logged during an export do not
        // reach any that were set before.
        tessiva::Logger::shared().setHandlers({});
        dir = fs::temp_directory_path() / fmt::format("tessiva-export-bench-{}", ::getpid());
        fs::create_directories(dir / "out");
        logPath = (dir / "Tessiva-group.log").string();
        const char* subsystems[] = {"main-app", "ext", "helper", "urlfilter"};
        const size_t half = 50u << 20;
        double second = 0;
        // The backup is written first and second runs on into the current file, so the two form
        // one unbroken timeline.
        for (const std::string& path : {(dir / "Tessiva-group.1.log").string(), logPath}) {
            std::ofstream file(path, std::ios::binary);
            std::string chunk;
            size_t written = 0;
            for (size_t i = 0; written < half; ++i, second += 0.01) {
                // Padding the pid to five characters and the thread to eight puts the bracket at
                // the header offset that the export tests first.
                chunk += fmt::format("\x1e{} {:5d}:{:<8x} [{}] I: (Component) message number {} {}\n",
                                     tessiva::logexport::formatRecordDate(at(second)), 4000 + i % 7, 0x1a03,
                                     subsystems[i % 4], i, std::string(60 + i % 90, 'x'));
                if (chunk.size() > (1u << 20)) {
                    file << chunk;
                    // written grows just at a flush, so a file ends with the chunk that takes it
                    // to 50 MiB, about 1 MiB over at most.
                    written += chunk.size();
                    chunk.clear();
                }
            }
            file << chunk;
        }
        // One step of 0.01 s past the last record.
        lastSecond = second;
    }
    ~Corpus() { fs::remove_all(dir); }
};

// Built on the first call, which comes before the timed loop, and deleted at process exit.
Corpus& corpus() {
    static Corpus instance;
    return instance;
}

// Counts the read calls of the whole process. Sampling reads too, so a difference between two
// samples holds a few calls the export did not make. Without the file or the key the result is 0.
long readCalls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") return value;
    }
    return 0;
}

void exportOnce(benchmark::State& state, const tessiva::LogSubsystemSelector& selector,
                const tessiva::LogSavingOpts& opts) {
    auto& c = corpus();
    tessiva::FileLogManager store(c.logPath);
    long reads = 0;
    for (auto _ : state) {
        const long before = readCalls();
        auto paths = store.saveLogs(selector, (c.dir / "out").string(), opts);
        reads += readCalls() - before;
        // Deleting is kept out of the time, but has to happen so that each round writes its files
        // anew.
        state.PauseTiming();
        for (const auto& p : paths) fs::remove(p);
        state.ResumeTiming();
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["reads"] = benchmark::Counter(static_cast<double>(reads) / state.iterations());
    // ru_maxrss is in KiB on Linux and is the peak since the process started, so it includes
    // building the corpus and any earlier benchmark.
    state.counters["peakRSS_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Counts the nominal 100 MiB per export, even where a window or limit takes a fraction of it.
    state.SetBytesProcessed(state.iterations() * (100ll << 20));
}

void BM_ExportAllSubsystemsWholeRange(benchmark::State& state) {
    exportOnce(state, tessiva::LogSubsystemSelector::all(), {.startDate = at(0)});
}
void BM_ExportOneSubsystemLastTenMinutes(benchmark::State& state) {
    const double end = corpus().lastSecond;
    // 600 s at 100 records a second, a quarter of them from ext: about 15,000 records.
    exportOnce(state, tessiva::LogSubsystemSelector::some({"ext"}),
               {.startDate = at(end - 600), .endDate = at(end)});
}
void BM_ExportWholeWindowInTheMiddle(benchmark::State& state) {
    const double end = corpus().lastSecond;
    // The two files are nearly equal in size, so the stretch from 40 to 60 percent spans the
    // change from backup to current file.
    exportOnce(state, tessiva::LogSubsystemSelector::whole(),
               {.startDate = at(end * 0.4), .endDate = at(end * 0.6)});
}
void BM_ExportWholeLast10MiB(benchmark::State& state) {
    // The current file alone holds more than 10 MiB, so the newest bytes all come from it.
    exportOnce(state, tessiva::LogSubsystemSelector::whole(), {.maxSize = 10ll << 20});
}

BENCHMARK(BM_ExportAllSubsystemsWholeRange)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportOneSubsystemLastTenMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWholeWindowInTheMiddle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportWholeLast10MiB)->Unit(benchmark::kMillisecond);

}  // namespace
