#include "platform/runtime/Runtime.h"

#include <condition_variable>
#include <mutex>

#include "platform/runtime/SignalStack.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tessiva::runtime {
namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

std::function<void(std::exception_ptr, const char*)>& unhandledHandler() {
    static std::function<void(std::exception_ptr, const char*)> handler;
    return handler;
}

class IoMainExecutor final : public MainExecutor {
public:
    IoMainExecutor() : guard_(asio::make_work_guard(io_)) {}
    Executor executor() override { return io_.get_executor(); }
    void run() override {
        io_.restart();
        io_.run();
    }
    void stop() override {
        guard_.reset();
        io_.stop();
    }

private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

}  // namespace

void setUnhandledExceptionHandler(std::function<void(std::exception_ptr, const char*)> handler) {
    std::lock_guard guard(handlerMutex());
    unhandledHandler() = std::move(handler);
}

void reportUnhandledException(std::exception_ptr error, const char* where) {
    std::function<void(std::exception_ptr, const char*)> handler;
    {
        std::lock_guard guard(handlerMutex());
        handler = unhandledHandler();
    }
    if (handler) {
        handler(error, where);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unhandled exception in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "unhandled exception in %s\n", where);
    }
}

namespace {

// One task per thread, each held until every thread has taken one: so each thread of
// the pool runs exactly one and gets its own signal stack before any other work. The
// hold is bounded, so a pool stopped at once never waits for threads that left.
asio::thread_pool* withSignalStacks(unsigned threads) {
    struct Arrivals {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned count = 0;
    };
    auto* pool = new asio::thread_pool(threads);
    auto arrivals = std::make_shared<Arrivals>();
    for (unsigned i = 0; i < threads; ++i) {
        asio::post(*pool, [arrivals, threads] {
            ensureSignalStack();
            std::unique_lock lock(arrivals->mutex);
            ++arrivals->count;
            arrivals->changed.notify_all();
            arrivals->changed.wait_for(lock, std::chrono::seconds(1), [&] { return arrivals->count >= threads; });
        });
    }
    return pool;
}

}  // namespace

asio::thread_pool& threadPool() {
    // Never destroyed: detached work may still run while static objects go away.
    static auto* const pool = withSignalStacks(std::max<unsigned>(2, std::thread::hardware_concurrency()));
    return *pool;
}

Executor poolExecutor() { return threadPool().get_executor(); }

asio::thread_pool& blockingPool() {
    static auto* const pool = withSignalStacks(std::max<unsigned>(4, std::thread::hardware_concurrency()));
    return *pool;
}

Strand makeStrand() { return asio::make_strand(poolExecutor()); }

void TaskHandle::cancel() const {
    if (!state_) return;
    // The signal is not thread-safe: emit it on the task's executor.
    asio::post(state_->executor, [state = state_] {
        std::unique_lock lock(state->mutex);
        if (state->finished) return;
        lock.unlock();
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool TaskHandle::isFinished() const {
    if (!state_) return true;
    std::lock_guard guard(state_->mutex);
    return state_->finished;
}

void TaskHandle::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->done.wait(lock, [&] { return state_->finished; });
}

Task<bool> isCancelled() {
    auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

namespace {
// Cancellation ends cancellable waits only; every other await goes on.
Task<void> cooperative(Task<void> task) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await std::move(task);
}
}  // namespace

TaskHandle spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> onEnd) {
    auto state = std::make_shared<TaskHandle::State>();
    // Each task runs on a strand of its own, and cancel() emits on that strand: a
    // cancellation never races the task's own steps, so a check followed by a wait
    // cannot miss it.
    state->executor = asio::make_strand(executor);
    asio::co_spawn(state->executor, cooperative(std::move(task)),
                   asio::bind_cancellation_slot(state->signal.slot(),
                                                [state, onEnd = std::move(onEnd)](std::exception_ptr error) {
                                                    if (onEnd) {
                                                        onEnd(error);
                                                    } else if (error) {
                                                        reportUnhandledException(error, "spawned task");
                                                    }
                                                    {
                                                        std::lock_guard guard(state->mutex);
                                                        state->finished = true;
                                                    }
                                                    state->done.notify_all();
                                                }));
    return TaskHandle(state);
}

std::unique_ptr<MainExecutor> makeIoMainExecutor() { return std::make_unique<IoMainExecutor>(); }

}  // namespace tessiva::runtime
