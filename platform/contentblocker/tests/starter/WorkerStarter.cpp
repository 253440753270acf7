// Starts workers as the main program does: with its stop signals blocked, from several
// threads at once.
//   worker-starter once <program> <arg>...    runs one worker to its end and prints
//                                             "ended <how it ended>"
//   worker-starter churn <program> <arg>...   starts workers without end: one that runs
//                                             until stopped, and three threads each
//                                             starting and stopping them as fast as they can
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/contentblocker/WorkerProcess.h"
#include "shared/process/StopSignals.h"

int main(int argc, char** argv) {
    using tessiva::platform::runWorkerProcess;
    tessiva::blockStopSignals();
    if (argc < 3) {
        std::cerr << "usage: worker-starter once|churn <program> <arg>...\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::string program = argv[2];
    const std::vector<std::string> args(argv + 3, argv + argc);
    auto clock = tessiva::runtime::Clock::system();
    if (mode == "once") {
        std::cout << "ended " << runWorkerProcess(program, args, std::chrono::hours(1), *clock).describe() << std::endl;
        return 0;
    }
    if (mode != "churn") return 2;
    std::vector<std::thread> threads;
    threads.emplace_back([&] { runWorkerProcess(program, args, std::chrono::hours(1), *clock); });
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back([&] {
            for (;;) runWorkerProcess(program, args, std::chrono::milliseconds(1), *clock);
        });
    }
    for (auto& thread : threads) thread.join();
    return 0;
}
