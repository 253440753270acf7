#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <asio/async_result.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Runtime.h"

namespace tessiva::runtime {

// An unbounded stream of values with an end: any number of producers send, one
// consumer awaits next(). After finish(), the buffered values are still delivered,
// then next() gives nothing. A cancelled wait in next() throws operation_aborted.
template <class T>
class AsyncStream {
public:
    AsyncStream() : state_(std::make_shared<State>()) {}

    // False when the stream has already finished (the value is dropped).
    bool send(T value) const {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->finished) return false;
            if (state_->waiter) {
                waiter = std::move(state_->waiter);
            } else {
                state_->buffer.push_back(std::move(value));
                return true;
            }
        }
        waiter->complete({}, std::optional<T>(std::move(value)));
        return true;
    }

    void finish() const {
        std::unique_ptr<Waiter> waiter;
        {
            std::lock_guard guard(state_->mutex);
            if (state_->finished) return;
            state_->finished = true;
            waiter = std::move(state_->waiter);
        }
        if (waiter) waiter->complete({}, std::nullopt);
    }

    bool isFinished() const {
        std::lock_guard guard(state_->mutex);
        return state_->finished && state_->buffer.empty();
    }

    // The next value, or nothing once the stream has ended. A task cancelled while it
    // was not waiting would otherwise wait here for good: its cancellation has already
    // been emitted, so it ends this wait at once instead.
    Task<std::optional<T>> next() const { return nextOf(state_); }

private:
    struct State;

    // A static coroutine that owns its state: the stream object it was called on may be
    // gone by the time the wait begins.
    static Task<std::optional<T>> nextOf(std::shared_ptr<State> state) {
        const bool cancelledBefore = co_await isCancelled();
        auto wait = asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code, std::optional<T>)>(
            Initiation{std::move(state), cancelledBefore}, asio::use_awaitable);
        std::optional<T> value = co_await std::move(wait);
        co_return value;
    }

    struct Initiation {
        std::shared_ptr<State> state;
        bool cancelledBefore = false;

        template <class Handler>
        void operator()(Handler handler) const {
            std::unique_lock lock(state->mutex);
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                lock.unlock();
                Holder<Handler>(std::move(handler)).complete({}, std::move(value));
            } else if (state->finished) {
                lock.unlock();
                Holder<Handler>(std::move(handler)).complete({}, std::nullopt);
            } else if (cancelledBefore) {
                lock.unlock();
                Holder<Handler>(std::move(handler)).complete(asio::error::operation_aborted, std::nullopt);
            } else {
                auto slot = asio::get_associated_cancellation_slot(handler);
                auto holder = std::make_unique<Holder<Handler>>(std::move(handler));
                Waiter* mine = holder.get();
                state->waiter = std::move(holder);
                if (slot.is_connected()) {
                    std::weak_ptr<State> weak = state;
                    slot.assign([weak, mine](asio::cancellation_type) {
                        auto s = weak.lock();
                        if (!s) return;
                        std::unique_ptr<Waiter> taken;
                        {
                            std::lock_guard guard(s->mutex);
                            if (s->waiter.get() != mine) return;  // already completed
                            taken = std::move(s->waiter);
                        }
                        taken->complete(asio::error::operation_aborted, std::nullopt);
                    });
                }
            }
        }
    };

    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(std::error_code error, std::optional<T> value) = 0;
    };

    template <class Handler>
    struct Holder final : Waiter {
        explicit Holder(Handler h) : handler(std::move(h)) {}
        void complete(std::error_code error, std::optional<T> value) override {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) slot.clear();
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), error, v = std::move(value)]() mutable {
                std::move(h)(error, std::move(v));
            });
        }
        Handler handler;
    };

    struct State {
        std::mutex mutex;
        std::deque<T> buffer;
        bool finished = false;
        std::unique_ptr<Waiter> waiter;
    };

    std::shared_ptr<State> state_;
};

}  // namespace tessiva::runtime
