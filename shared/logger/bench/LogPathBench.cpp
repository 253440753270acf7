// The cost of the log path: records per second through the logger into the shared
// log file, from one and from four threads, and the cost of removing secrets.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shared/logger/Logger.h"
#include "shared/logger/handlers/FileLogHandler.h"
#include "shared/strings/SensitiveData.h"

namespace {

using tessiva::FileLogHandler;
using tessiva::Logger;
using tessiva::LogLevel;

// Uses a logger of its own, so the settings of the shared one do not affect the figures.
struct LogFixture {
    LogFixture() {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char folder[] = "/tmp/tessiva-bench-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        path = std::string(folder) + "/Tessiva-group.log";
        handler = FileLogHandler::make("com.example.bench", path);
        // Replaces the default NSLogHandler, leaving the file as the sole destination measured.
        logger.setHandlers({handler});
        logger.setLogLevel(LogLevel::info);
    }
    void empty() const { ::truncate(path.c_str(), 0); }

    std::string path;
    std::shared_ptr<FileLogHandler> handler;
    Logger logger;
};

LogFixture& fixture() {
    // Initialisation of a function-local static is thread-safe, so the four benchmark threads can
    // all arrive here first.
    static LogFixture* instance = new LogFixture();
    return *instance;
}

// A typical record: about 120 bytes of message.
void BM_LogRecordToFile(benchmark::State& state) {
    auto& f = fixture();
    // One thread empties the file before the timed loop, so each run starts from a short file.
    if (state.thread_index() == 0) f.empty();
    // Local to each thread, so counting adds no contention between them.
    int64_t n = 0;
    for (auto _ : state) {
        f.logger.log(
            LogLevel::info,
            [&] { return "Filter update finished: 42 filters, 120345 rules, request " + std::to_string(++n) + " done"; },
            "/src/app/filters/FiltersUpdater.cpp", "update()");
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time makes waiting for other threads count in the rate.
BENCHMARK(BM_LogRecordToFile)->Threads(1)->Threads(4)->UseRealTime();

// Below the threshold: one comparison, the message is never built.
void BM_LogRecordBelowThreshold(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The 1000-character string would show up in the timing if the producer were ever called.
        f.logger.log(
            LogLevel::debug, [] { return std::string(1000, 'x'); }, "/src/app/Net.cpp", "send()");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LogRecordBelowThreshold);

std::string message(size_t size, bool withSecret) {
    std::string text = "I: (Network) response headers:\nContent-Type: text/html\nServer: example\n";
    if (withSecret) text += "Set-Cookie: session=0123456789abcdef; Path=/; HttpOnly\n";
    while (text.size() < size) text += "X-Trace: abcdefghijklmnopqrstuvwxyz0123456789\n";
    // Cuts the padding to the exact size. The header and cookie lines take 126 bytes together, so
    // the cookie line is still whole at 200.
    text.resize(size);
    return text;
}

void BM_StripSensitiveData(benchmark::State& state) {
    const std::string original = message(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        // Stripping edits the text in place, so without a fresh copy only the first round would
        // find the cookie.
        std::string text = original;
        benchmark::DoNotOptimize(tessiva::stripSensitiveData(text));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(original.size()));
    state.SetLabel(state.range(1) ? "with a cookie line" : "no secret");
}
// The first argument is the size in bytes, the second whether a cookie line is present.
BENCHMARK(BM_StripSensitiveData)->ArgNames({"bytes", "secret"})->Args({200, 0})->Args({200, 1})->Args({65536, 0})->Args({65536, 1});

// The copy alone, to read the stripping cost against.
void BM_CopyMessage(benchmark::State& state) {
    const std::string original = message(static_cast<size_t>(state.range(0)), false);
    for (auto _ : state) {
        std::string text = original;
        benchmark::DoNotOptimize(text.data());
    }
}
// Same sizes as above, so the results can be subtracted directly.
BENCHMARK(BM_CopyMessage)->Arg(200)->Arg(65536);

}  // namespace
