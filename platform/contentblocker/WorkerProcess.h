#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// How a worker process ended.
struct WorkerOutcome {
    enum class End { exited, killedBySignal, timedOut, notStarted };
    End end = End::notStarted;
    int code = 0;        // the exit code, or the signal that killed it
    std::string output;  // everything it wrote to standard output
    std::string error;   // why it did not start

    bool succeeded() const { return end == End::exited && code == 0; }
    // "exited with code 1", "was killed by signal 9", ...
    std::string describe() const;
};

// Runs `program` with `args`, gathering its standard output, and waits for it to end,
// for at most `timeLimit` on `clock` (counted from before the start): a worker still
// running then is killed. The child is always reaped by its own pid before this returns.
// It gets this process's environment plus each "NAME=value" of `environmentDefaults`
// whose NAME that environment does not set.
WorkerOutcome runWorkerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit, runtime::Clock& clock,
                               const std::vector<std::string>& environmentDefaults = {});

}  // namespace tessiva::platform
