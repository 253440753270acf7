#pragma once

#include <chrono>
#include <thread>

namespace tessiva::testing {

// Polls `condition` until it holds or `limit` has passed; for work that other threads
// finish. The limit is generous because sanitizer builds on a loaded machine are slow;
// a passing test returns as soon as the condition holds.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tessiva::testing
