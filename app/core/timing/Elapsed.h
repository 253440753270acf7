#pragma once

#include <chrono>
#include <string>

namespace tessiva::app {

// "elapsed: 12.3ms": the time from `start` to `now`, for timed log lines.
std::string elapsedDescription(std::chrono::steady_clock::time_point start,
                               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace tessiva::app
