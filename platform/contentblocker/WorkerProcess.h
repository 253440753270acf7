#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// How a worker process ended.
struct WorkerOutcome {
    enum class End { exited, killedBySignal, timedOut, outOfMemory, stopped, notStarted };
    End end = End::notStarted;
    int code = 0;        // the exit code, or the signal that killed it
    std::string output;  // everything it wrote to standard output
    std::string error;   // why it did not start

    bool succeeded() const { return end == End::exited && code == 0; }
    // Stopped at its time or memory bound rather than ending by itself.
    bool stoppedAtBound() const { return end == End::timedOut || end == End::outOfMemory; }
    // "exited with code 1", "was killed by signal 9", ...
    std::string describe() const;
};

// What a worker may take besides time.
struct WorkerBounds {
    // Its resident memory, looked at a few times a second; 0: no bound.
    std::uintmax_t memoryBytes = 0;
    // Its temporary folder (TMPDIR), so that what a stopped worker leaves there is found
    // and cleared; empty: the system's.
    std::filesystem::path temporaryFolder;
    // Asked a few times a second: once it answers true, the caller no longer wants the
    // work and the worker is stopped.
    std::function<bool()> stopWanted;
};

// Runs `program` with `args`, gathering its standard output, and waits for it to end,
// for at most `timeLimit` on `clock` (counted from before the start): a worker still
// running then is killed, as is one holding more memory than `bounds` allow. The child
// is always reaped by its own pid before this returns, and dies with this process
// whenever that is killed; it answers SIGTERM. It gets this process's
// environment plus each "NAME=value" of `environmentDefaults` whose NAME that
// environment does not set.
WorkerOutcome runWorkerProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds timeLimit, runtime::Clock& clock,
                               const std::vector<std::string>& environmentDefaults = {},
                               const WorkerBounds& bounds = {});

}  // namespace tessiva::platform
