/*
 * Formats the time between two points as fractional milliseconds with one decimal; a `now` before
 * `start` gives a negative figure.
 */
#include "app/core/timing/Elapsed.h"

#include <fmt/format.h>

namespace tessiva::app {

std::string elapsedDescription(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point now) {
    const double ms = std::chrono::duration<double, std::milli>(now - start).count();
    return fmt::format("elapsed: {:.1f}ms", ms);
}

}  // namespace tessiva::app
