/*
 * Simulates time that moves only on request. schedule() files callbacks in a map ordered by due
 * time and sequence number, and advance() and runDue() take them out one by one through
 * runOneDue(). The mutex guards the time and the map but is released while a callback runs, so
 * callbacks may read the clock or schedule more. A cancelled entry stays in the map until its due
 * time is reached.
 */
#include "platform/runtime/ManualClock.h"

#include <atomic>

namespace tessiva::runtime {

struct ManualClock::Entry final : TimerHandle {
    std::function<void()> callback;
    std::atomic<bool> done{false};  // started or cancelled
    std::atomic<bool> cancelled{false};

    bool cancel() override {
        bool expected = false;
        if (!done.compare_exchange_strong(expected, true)) return false;
        cancelled = true;
        callback = nullptr;  // breaks cycles through what the callback holds
        return true;
    }
    bool isCancelled() const override { return cancelled.load(); }
};

ManualClock::ManualClock(WallTime wallStart) : wallStart_(wallStart) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard guard(mutex_);
    return now_;
}

Clock::WallTime ManualClock::wallNow() const {
    std::lock_guard guard(mutex_);
    // Wall time is the start value plus the simulated time elapsed, so both clocks move together.
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch());
}

std::shared_ptr<TimerHandle> ManualClock::schedule(Duration delay, std::function<void()> callback) {
    auto entry = std::make_shared<Entry>();
    entry->callback = std::move(callback);
    std::lock_guard guard(mutex_);
    // A negative delay counts as zero, so nothing falls due in the past.
    const TimePoint due = now_ + (delay > Duration::zero() ? delay : Duration::zero());
    pending_.emplace(std::make_pair(due, sequence_++), entry);
    return entry;
}

bool ManualClock::runOneDue(TimePoint limit) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard guard(mutex_);
        auto it = pending_.begin();
        if (it == pending_.end() || it->first.first > limit) return false;
        // Time jumps to the entry's due time before its callback runs, so now() inside it gives
        // that moment.
        if (it->first.first > now_) now_ = it->first.first;
        entry = it->second;
        pending_.erase(it);
    }
    bool expected = false;
    if (entry->done.compare_exchange_strong(expected, true)) {
        auto fn = std::move(entry->callback);
        if (fn) fn();
    }
    // True means an entry was removed, even a cancelled one, so callers loop until false.
    return true;
}

void ManualClock::advance(Duration step) {
    TimePoint target;
    {
        std::lock_guard guard(mutex_);
        target = now_ + step;
    }
    // With advance(10) from 0, a callback due at 3 that schedules another after 4 gets it run at
    // 7, in the same call.
    while (runOneDue(target)) {
    }
    std::lock_guard guard(mutex_);
    // A callback may itself have advanced the clock past target, and time must not go back.
    if (now_ < target) now_ = target;
}

void ManualClock::runDue() {
    while (runOneDue(now())) {
    }
}

size_t ManualClock::pendingCount() const {
    std::lock_guard guard(mutex_);
    size_t n = 0;
    for (const auto& [key, entry] : pending_) {
        // Skips cancelled entries still waiting in the map.
        if (!entry->done.load()) ++n;
    }
    return n;
}

std::optional<Clock::TimePoint> ManualClock::nextDue() const {
    std::lock_guard guard(mutex_);
    // The map is sorted by due time, so the first live entry is the earliest.
    for (const auto& [key, entry] : pending_) {
        if (!entry->done.load()) return key.first;
    }
    return std::nullopt;
}

}  // namespace tessiva::runtime
