/*
 * Provides real time and runs delayed callbacks on one background thread that drives an
 * io_context. schedule() posts the arming of a timer to that thread and cancel() posts the timer's
 * cancellation there, so the two never touch the timer at once. Expiry and cancel() race on one
 * atomic flag, and whichever sets it first decides whether the callback runs.
 */
#include "platform/runtime/Clock.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <thread>

namespace tessiva::runtime {
namespace {

class SystemTimer final : public TimerHandle, public std::enable_shared_from_this<SystemTimer> {
public:
    explicit SystemTimer(asio::io_context& io) : timer(io) {}
    bool cancel() override {
        bool expected = false;
        if (!state.compare_exchange_strong(expected, true)) return false;  // started or cancelled
        cancelled.store(true);
        callback = nullptr;  // breaks cycles through what the callback holds
        // The post keeps the handle alive through shared_from_this(), so the caller may drop it
        // right after cancelling.
        asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
        return true;
    }
    bool isCancelled() const override { return cancelled.load(); }

    asio::steady_timer timer;
    std::atomic<bool> state{false};  // true once started or cancelled
    std::atomic<bool> cancelled{false};
    std::function<void()> callback;
};

class SystemClock final : public Clock {
public:
    // The work guard keeps run() from returning while no timer is pending.
    SystemClock() : guard_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
    ~SystemClock() override {
        guard_.reset();
        // Makes run() return without waiting for pending timers, whose callbacks then do not run.
        io_.stop();
        thread_.join();
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }

    std::shared_ptr<TimerHandle> schedule(Duration delay, std::function<void()> callback) override {
        auto handle = std::make_shared<SystemTimer>(io_);
        handle->callback = std::move(callback);
        asio::post(io_, [handle, delay] {
            handle->timer.expires_after(delay);
            handle->timer.async_wait([handle](const std::error_code&) {
                bool expected = false;
                // The wait's error code is ignored because this flag already tells a cancelled
                // timer from an expired one.
                if (!handle->state.compare_exchange_strong(expected, true)) return;
                // Moved out so that what the callback holds is released after it ran, even if the
                // caller keeps the handle.
                auto fn = std::move(handle->callback);
                if (fn) fn();
            });
        });
        return handle;
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    // Declared last: the thread uses io_ as soon as it starts, so io_ and the guard must exist
    // first.
    std::thread thread_;
};

}  // namespace

std::shared_ptr<Clock> makeSystemClock() { return std::make_shared<SystemClock>(); }

std::shared_ptr<Clock> Clock::system() {
    // Lives until exit: timers may be pending in static objects' last moments.
    static auto* const clock = new std::shared_ptr<Clock>(makeSystemClock());
    return *clock;
}

}  // namespace tessiva::runtime
