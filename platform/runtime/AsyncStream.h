#pragma once

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runtime/Runtime.h"

namespace tessiva::runtime {

// An unbounded stream of values with an end: any number of producers send, one
// consumer awaits next(). After finish(), the buffered values are still delivered,
// then next() gives nothing.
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
        waiter->complete(std::optional<T>(std::move(value)));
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
        if (waiter) waiter->complete(std::nullopt);
    }

    bool isFinished() const {
        std::lock_guard guard(state_->mutex);
        return state_->finished && state_->buffer.empty();
    }

    // The next value, or nothing once the stream has ended.
    Task<std::optional<T>> next() const {
        return asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<T>)>(Initiation{state_},
                                                                                           asio::use_awaitable);
    }

private:
    struct State;

    struct Initiation {
        std::shared_ptr<State> state;

        template <class Handler>
        void operator()(Handler handler) const {
            std::unique_lock lock(state->mutex);
            if (!state->buffer.empty()) {
                std::optional<T> value(std::move(state->buffer.front()));
                state->buffer.pop_front();
                lock.unlock();
                Holder<Handler>(std::move(handler)).complete(std::move(value));
            } else if (state->finished) {
                lock.unlock();
                Holder<Handler>(std::move(handler)).complete(std::nullopt);
            } else {
                state->waiter = std::make_unique<Holder<Handler>>(std::move(handler));
            }
        }
    };

    struct Waiter {
        virtual ~Waiter() = default;
        virtual void complete(std::optional<T> value) = 0;
    };

    template <class Handler>
    struct Holder final : Waiter {
        explicit Holder(Handler h) : handler(std::move(h)) {}
        void complete(std::optional<T> value) override {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [h = std::move(handler), v = std::move(value)]() mutable { std::move(h)(std::move(v)); });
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
