#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/contentblocker/WorkerProcess.h"
#include "platform/runtime/Clock.h"

namespace tessiva::platform {

// How the content-blocker host starts its workers: the program, the clock their time
// limits run on, and what each gets besides its arguments.
struct WorkerRunner {
    std::filesystem::path program;
    std::shared_ptr<runtime::Clock> clock;
    std::vector<std::string> environment;
    WorkerBounds bounds;

    // `stopWanted`: see WorkerBounds.
    WorkerOutcome run(const std::vector<std::string>& args, std::chrono::milliseconds timeLimit,
                      std::function<bool()> stopWanted = {}) const {
        WorkerBounds these = bounds;
        these.stopWanted = std::move(stopWanted);
        return runWorkerProcess(program, args, timeLimit, *clock, environment, these);
    }
};

}  // namespace tessiva::platform
