#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Clock.h"

namespace tessiva::runtime {

// Work items run one at a time, in submission order, on the worker pool. Delayed
// items wait on the queue's clock, so tests can drive them with a ManualClock.
// No Asio in this header: it is included widely.
class SerialQueue {
public:
    explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = Clock::system());
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const;
    Clock& clock() const;
    const std::shared_ptr<Clock>& sharedClock() const;

    void async(std::function<void()> work);
    // Runs `work` on the queue and waits for it; never call it from the queue itself.
    void sync(std::function<void()> work);
    // Enqueues `work` once `delay` has passed; the handle cancels it until it starts.
    std::shared_ptr<TimerHandle> asyncAfter(Clock::Duration delay, std::function<void()> work);
    // True on the queue's own work items.
    bool isCurrent() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Calls `work` on `queue` every `interval`, the first time after `interval`
// (or `firstDelay`), until cancelled or destroyed. The next run is scheduled when
// the previous one has ended.
class RepeatingTimer {
public:
    RepeatingTimer(SerialQueue& queue, Clock::Duration interval, std::function<void()> work,
                   std::optional<Clock::Duration> firstDelay = std::nullopt);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    void cancel();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tessiva::runtime
