/*
 * Suspends coroutines in a mutex-guarded queue of callbacks. lock() wraps its awaiting handler in
 * a callback that is either posted at once or queued, and unlock() takes the front callback and
 * runs it to post that waiter. The state is shared, so a pending lock operation keeps it alive by
 * itself.
 */
#include "app/core/async/AsyncSerialLock.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>

#include <functional>

namespace tessiva::app {

struct AsyncSerialLock::State {
    mutable std::mutex mutex;
    bool isLocked = false;
    std::deque<std::function<void()>> waiters;  // each resumes one suspended lock()
};

namespace {
struct LockInitiation {
    std::shared_ptr<AsyncSerialLock::State> state;

    template <class Handler>
    void operator()(Handler handler) const {
        auto executor = asio::get_associated_executor(handler);
        // std::function needs a copyable callable while the handler may be move-only, so it sits
        // behind a shared_ptr. Posting it keeps the coroutine from resuming inside lock() or
        // unlock().
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto resume = [executor, shared]() { asio::post(executor, [shared]() { std::move (*shared)(); }); };
        std::unique_lock guard(state->mutex);
        if (!state->isLocked) {
            state->isLocked = true;
            guard.unlock();
            resume();
            return;
        }
        state->waiters.push_back(std::move(resume));
    }
};
}  // namespace

AsyncSerialLock::AsyncSerialLock() : state_(std::make_shared<State>()) {}

runtime::Task<void> AsyncSerialLock::lock() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(LockInitiation{state_}, asio::use_awaitable);
}

void AsyncSerialLock::unlock() {
    std::function<void()> next;
    {
        std::lock_guard guard(state_->mutex);
        if (state_->waiters.empty()) {
            state_->isLocked = false;
            return;
        }
        // The lock stays taken: it passes to the waiter, no third task slips in.
        next = std::move(state_->waiters.front());
        state_->waiters.pop_front();
    }
    // Runs with the mutex released, so the guarded section only moves the queue.
    next();
}

bool AsyncSerialLock::isLocked() const {
    std::lock_guard guard(state_->mutex);
    return state_->isLocked;
}

size_t AsyncSerialLock::waiterCount() const {
    std::lock_guard guard(state_->mutex);
    return state_->waiters.size();
}

}  // namespace tessiva::app
