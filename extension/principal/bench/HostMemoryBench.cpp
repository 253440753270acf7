// The extension host's memory while a browser floods it and never answers its
// questions: toolbar validations (each asks for the window's toolbar item) and
// blocked-resource reports from ever new pages (each asks for the page's address).
// The counters give the host's peak and final resident memory once every message has
// been handled; they must not grow with the number of messages.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "extension/principal/tests/HostProcess.h"

namespace tessiva::extension {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A kilobyte figure of /proc/<pid>/status ("VmHWM", "VmRSS").
double statusMegabytes(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    }
    return 0;
}

struct ScratchHome {
    fs::path path;
    ScratchHome() {
        std::string pattern = (fs::temp_directory_path() / "tessiva-host-memory-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~ScratchHome() { fs::remove_all(path); }
};

// Sends `count` messages made by `message` and reads the host's output meanwhile,
// answering nothing, until it has asked `count` questions of the kind `query`.
void flood(benchmark::State& state, const std::string& query, const std::function<json(int64_t)>& message) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        ScratchHome home;
        testing::HostProcess host(testing::hostProgram(), home.path);
        std::atomic<int64_t> asked{0};
        std::thread reader([&] {
            for (;;) {
                const ReadFrame frame = host.nextFrame();
                if (frame.status != ReadFrame::Status::message) return;
                const json sent = json::parse(frame.body, nullptr, false);
                if (sent.is_object() && sent.value("type", "") == "query" && sent.value("query", "") == query)
                    ++asked;
            }
        });
        for (int64_t i = 1; i <= count; ++i) host.send(message(i));
        while (asked.load() < count) std::this_thread::yield();
        state.counters["peak_MB"] = statusMegabytes(host.pid(), "VmHWM");
        state.counters["rss_MB"] = statusMegabytes(host.pid(), "VmRSS");
        host.closeInput();
        reader.join();
        host.wait();
    }
}

void BM_UnansweredToolbarValidations(benchmark::State& state) {
    flood(state, "toolbarItem", [](int64_t i) {
        return json{{"type", "validateToolbarItem"}, {"window", 1}, {"requestId", i}};
    });
}

void BM_ReportsFromEverNewPages(benchmark::State& state) {
    flood(state, "pageProperties", [](int64_t page) {
        json urls = json::array();
        for (int i = 0; i < 8; ++i)
            urls.push_back("https://ads" + std::to_string(i) + ".example.net/serve/" + std::to_string(page) + "/x.js");
        return json{{"type", "blockedResources"},
                    {"page", page},
                    {"contentBlocker", "com.brakvel.safari.Brakvel.BlockerExtension"},
                    {"urls", std::move(urls)}};
    });
}

BENCHMARK(BM_UnansweredToolbarValidations)->Arg(50000)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReportsFromEverNewPages)->Arg(100000)->Arg(500000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tessiva::extension
