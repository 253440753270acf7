#pragma once

#include <map>
#include <mutex>
#include <optional>

#include "platform/runtime/Clock.h"

namespace tessiva::runtime {

// A clock that moves only when a test advances it. Due callbacks run on the thread
// that advances, in order of their due time (then of scheduling).
class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wallStart = WallTime{std::chrono::seconds(1'700'000'000)});

    TimePoint now() const override;
    WallTime wallNow() const override;
    std::shared_ptr<TimerHandle> schedule(Duration delay, std::function<void()> callback) override;

    // Moves time forward by `step`, running every callback that falls due on the way
    // (also those scheduled by callbacks, when they fall inside the step).
    void advance(Duration step);
    // Runs callbacks already due without moving time.
    void runDue();
    size_t pendingCount() const;
    // When the next pending callback falls due, if any.
    std::optional<TimePoint> nextDue() const;

private:
    struct Entry;
    bool runOneDue(TimePoint limit);

    mutable std::mutex mutex_;
    TimePoint now_{};
    WallTime wallStart_;
    uint64_t sequence_ = 0;
    std::multimap<std::pair<TimePoint, uint64_t>, std::shared_ptr<Entry>> pending_;
};

}  // namespace tessiva::runtime
