#pragma once

#include <chrono>
#include <thread>

namespace tessiva::testing {

// Checks `condition` until it holds, for work that other threads finish. There is no
// limit of its own: the test's time-out bounds the wait, so a slow sanitizer build on a
// loaded machine never fails a test that would pass, and a passing test returns as soon
// as the condition holds. Returns true so that callers can assert on it.
template <class Condition>
bool eventually(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

}  // namespace tessiva::testing
