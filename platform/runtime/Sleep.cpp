/*
 * Turns a clock timer into an awaitable wait that either the clock or a cancellation can end. Both
 * paths meet in one shared operation, where the first to arrive takes the handler and the later
 * one finds it gone. The handler is posted to its own executor, so the coroutine does not resume
 * inside the clock's callback or the cancelling call.
 */
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/system_error.hpp>

#include <optional>

#include "platform/runtime/Runtime.h"

namespace tessiva::runtime {
namespace {

// One pending sleep: completed exactly once, by the clock or by cancellation.
template <class Handler>
struct SleepOp {
    explicit SleepOp(Handler h) : handler(std::move(h)) {}

    void complete(std::error_code ec) {
        std::optional<Handler> taken;
        {
            std::lock_guard guard(mutex);
            if (!handler) return;
            taken.emplace(std::move(*handler));
            handler.reset();
            timer.reset();
        }
        auto slot = asio::get_associated_cancellation_slot(*taken);
        if (slot.is_connected()) slot.clear();
        auto executor = asio::get_associated_executor(*taken);
        asio::post(executor, [h = std::move(*taken), ec]() mutable { std::move(h)(ec); });
    }

    std::mutex mutex;
    std::optional<Handler> handler;
    std::shared_ptr<TimerHandle> timer;
};

}  // namespace

Task<void> sleep(Clock& clock, Clock::Duration delay) {
    // A cancellation that came before this wait ends it at once.
    if (co_await isCancelled()) throw asio::system_error(asio::error::operation_aborted);
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [&clock, delay](auto handler) {
            using Handler = decltype(handler);
            // Must be read before the next line moves the handler away.
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto op = std::make_shared<SleepOp<Handler>>(std::move(handler));
            if (slot.is_connected()) {
                // Weak, so the slot does not prolong the life of a finished operation.
                slot.assign([weak = std::weak_ptr(op)](asio::cancellation_type) {
                    if (auto o = weak.lock()) {
                        std::shared_ptr<TimerHandle> timer;
                        {
                            std::lock_guard guard(o->mutex);
                            timer = o->timer;
                        }
                        // Null if the cancellation comes before the timer is stored; completing
                        // still ends the wait, and the clock's later call does nothing.
                        if (timer) timer->cancel();
                        o->complete(asio::error::operation_aborted);
                    }
                });
            }
            // This callback's strong pointer keeps the operation alive while it waits.
            auto timer = clock.schedule(delay, [op] { op->complete({}); });
            std::lock_guard guard(op->mutex);
            op->timer = std::move(timer);
        },
        asio::use_awaitable);
}

}  // namespace tessiva::runtime
