#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

namespace tessiva {

// A value that asynchronous work delivers to a waiting thread. Each completed write
// signals the waiter once; reading does not.
template <class T>
class SyncResult {
public:
    explicit SyncResult(T initial) : value_(std::move(initial)) {}
    SyncResult(const SyncResult&) = delete;
    SyncResult& operator=(const SyncResult&) = delete;

    T value() const {
        std::lock_guard guard(mutex_);
        return value_;
    }

    void setValue(T value) {
        {
            std::lock_guard guard(mutex_);
            value_ = std::move(value);
        }
        sem_.release();
    }

    // Read-modify-write; signals once when `change` returns, not when it throws.
    template <class Change>
    void update(Change&& change) {
        {
            std::lock_guard guard(mutex_);
            std::forward<Change>(change)(value_);
        }
        sem_.release();
    }

    void wait() { sem_.acquire(); }
    template <class Clock, class Duration>
    bool waitUntil(const std::chrono::time_point<Clock, Duration>& deadline) {
        return sem_.try_acquire_until(deadline);
    }

private:
    mutable std::mutex mutex_;
    T value_;
    std::counting_semaphore<> sem_{0};
};

namespace detail {
// A double as text with a fraction always shown: 5.0, 2.5, 0.05.
std::string secondsText(double seconds);
void logSyncTimeout(std::string_view what, double timeout, std::string_view file, std::string_view function);
}

// Calls `body` with a shared SyncResult holding `initial` (work that finishes late still
// writes into a live object) and waits until the value is written.
// With a timeout above 0 (seconds, counted from before `body` runs) the wait ends then:
// an info record "<what> timed out for <timeout> secs." is written and `initial` comes
// back. With a timeout of 0 or less it waits without limit.
template <class T, class Body>
T withSyncResult(T initial, double timeout, std::string_view what, std::string_view file, std::string_view function,
                 unsigned /*line*/, Body&& body) {
    auto result = std::make_shared<SyncResult<T>>(initial);
    const auto start = std::chrono::steady_clock::now();
    std::forward<Body>(body)(result);
    if (timeout > 0) {
        const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(timeout));
        if (!result->waitUntil(deadline)) {
            detail::logSyncTimeout(what, timeout, file, function);
            return initial;
        }
    } else {
        result->wait();
    }
    return result->value();
}

}  // namespace tessiva
