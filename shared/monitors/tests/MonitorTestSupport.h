#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessiva::testing {

// Waits for a kernel event to have been handled: checks `done` until it holds or the
// deadline passes (then the test fails on its own assertion).
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace tessiva::testing
