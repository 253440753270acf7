#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessiva::testing {

// Waits for a kernel event to have been handled: checks `done` until it holds. The
// test's time-out bounds the wait; returns true so that callers can assert on it.
inline bool eventually(const std::function<bool()>& done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

}  // namespace tessiva::testing
