// A stand-in for the main program's start: the first one runs and prints the URLs
// handed to it, a later one hands its URLs over and ends.
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/core/urlschemes/InstanceStart.h"

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    std::vector<std::string> arguments(argv + 2, argv + argc);
    const auto urls = tessiva::app::internalUrlsFromArguments(arguments);
    std::mutex mutex;
    std::condition_variable done;
    bool received = false;
    auto start = tessiva::app::startSingleInstance(urls, [&](std::vector<std::string> handed) {
        std::lock_guard guard(mutex);
        for (const auto& url : handed) std::printf("got %s\n", url.c_str());
        std::fflush(stdout);
        received = true;
        done.notify_all();
    }, argv[1]);
    using Outcome = tessiva::app::InstanceStart::Outcome;
    if (start.outcome == Outcome::handedOver) return 0;
    if (start.outcome == Outcome::otherInstanceSilent) return 3;
    std::printf("running with %zu\n", urls.size());
    std::fflush(stdout);
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return received; });
    return 0;
}
