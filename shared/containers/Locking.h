#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tessiva {

// Runs `body` holding `lock`; the lock is released also when the body throws.
template <class Lockable, class Body>
decltype(auto) locked(Lockable& lock, Body&& body) {
    std::lock_guard guard(lock);
    return body();
}

// Waits on `condition` (with `lock` held by the caller) until `predicate` holds or the
// deadline passes. The predicate is tested first, and at the deadline its value is the
// answer: a wake-up that made it true is never reported as a time-out.
template <class Clock, class Duration, class Predicate>
bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
               std::chrono::time_point<Clock, Duration> deadline, Predicate&& predicate) {
    while (!predicate()) {
        if (condition.wait_until(lock, deadline) == std::cv_status::timeout) return predicate();
    }
    return true;
}

}  // namespace tessiva
