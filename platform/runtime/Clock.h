#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tessiva::runtime {

// A scheduled callback that can be cancelled until it has started.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
    // True when the callback will not run (it had not started yet).
    virtual bool cancel() = 0;
    virtual bool isCancelled() const = 0;
};

// Time as the product sees it. Everything that waits (debounces, schedules,
// fail-safes, rotation checks) asks a clock, so tests can run it on a manual one.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Calls `callback` once `delay` has passed (at once for a delay <= 0), on a thread
    // of the clock's choosing. Callers that need an executor post from the callback.
    virtual std::shared_ptr<TimerHandle> schedule(Duration delay, std::function<void()> callback) = 0;

    // The clock of the process: real time.
    static std::shared_ptr<Clock> system();
};

// Real time: steady_clock and system_clock, timers on one background thread.
std::shared_ptr<Clock> makeSystemClock();

}  // namespace tessiva::runtime
