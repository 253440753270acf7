#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "platform/runtime/ManualClock.h"

namespace tessiva::testing {

// A manual clock that lets a test wait until work has armed a timer.
class SignallingClock final : public runtime::Clock {
public:
    SignallingClock() = default;
    explicit SignallingClock(WallTime wallStart) : inner_(wallStart) {}

    TimePoint now() const override { return inner_.now(); }
    WallTime wallNow() const override { return inner_.wallNow(); }
    std::shared_ptr<runtime::TimerHandle> schedule(Duration delay, std::function<void()> callback) override {
        auto handle = inner_.schedule(delay, std::move(callback));
        {
            std::lock_guard guard(mutex_);
            ++scheduled_;
        }
        changed_.notify_all();
        return handle;
    }
    // Blocks until `count` timers have been scheduled since the clock was made.
    void waitForScheduled(size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return scheduled_ >= count; });
    }
    size_t scheduledCount() {
        std::lock_guard guard(mutex_);
        return scheduled_;
    }
    void advance(Duration step) { inner_.advance(step); }

private:
    runtime::ManualClock inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t scheduled_ = 0;
};

}  // namespace tessiva::testing
