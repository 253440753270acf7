// Spawn to a mapped window, and the Send key to the end of the answer, for the
// reporter program as its parent starts it.
#include <signal.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "crashreporter/gtk/tests/ChildProcess.h"

namespace {

using tessiva::crashreporter::guitest::Child;
using tessiva::crashreporter::guitest::runCommand;
using tessiva::crashreporter::guitest::spawn;
using Clock = std::chrono::steady_clock;

// An Xvfb of the benchmark's own; the reporters it starts inherit its DISPLAY.
class VirtualDisplay {
public:
    VirtualDisplay() {
        server_ = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        std::string number;
        char c;
        while (::read(server_.out, &c, 1) == 1 && c != '\n') number += c;
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::setenv("GDK_BACKEND", "x11", 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
    }
    ~VirtualDisplay() {
        ::kill(server_.pid, SIGTERM);
        server_.wait();
    }

private:
    Child server_;
};

void ensureDisplay() { static VirtualDisplay display; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

Child startReporter(const std::string& title) {
    return spawn({REPORTER_PROGRAM, "-mainAppPath", TESSIVA_BUNDLE_DIR, "-crashedAppName", "Tessiva",
                  "-componentCrashed", "false", "-windowTitle", title});
}

std::string waitForWindow(const std::string& title) {
    const std::string id = runCommand({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return id.substr(0, id.find('\n'));
}

void BM_SpawnToMappedWindow(benchmark::State& state) {
    ensureDisplay();
    for (auto _ : state) {
        const auto start = Clock::now();
        Child reporter = startReporter("Bench window");
        const std::string window = waitForWindow("Bench window");
        state.SetIterationTime(secondsSince(start));
        runCommand({"xdotool", "windowfocus", "--sync", window});
        runCommand({"xdotool", "key", "Escape"});
        reporter.readToEnd();
        reporter.wait();
    }
}
BENCHMARK(BM_SpawnToMappedWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// From the key press (xdotool has sent it and ended) to the end of the answer.
void BM_SendKeyToAnswerEnd(benchmark::State& state) {
    ensureDisplay();
    for (auto _ : state) {
        Child reporter = startReporter("Bench answer");
        const std::string window = waitForWindow("Bench answer");
        runCommand({"xdotool", "windowfocus", "--sync", window});
        runCommand({"xdotool", "key", "alt+s"});
        const auto start = Clock::now();
        const std::string answer = reporter.readToEnd();
        state.SetIterationTime(secondsSince(start));
        reporter.wait();
        if (answer.find("\"send\":true") == std::string::npos) state.SkipWithError("no send answer");
    }
}
BENCHMARK(BM_SendKeyToAnswerEnd)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
