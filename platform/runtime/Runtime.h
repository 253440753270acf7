#pragma once

// The task runtime: Asio with C++20 coroutines. Include this only where async code
// is written; it pulls in Asio.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/runtime/Clock.h"

namespace tessiva::runtime {

template <class T = void>
using Task = asio::awaitable<T>;
using Executor = asio::any_io_executor;
using Strand = asio::strand<asio::any_io_executor>;

// The process's worker pool (at least two threads).
asio::thread_pool& threadPool();
Executor poolExecutor();
Strand makeStrand();

// A spawned task that can be cancelled. Cancellation is cooperative: it ends the
// task's current or next cancellable wait (sleep, stream waits, …) with
// asio::error::operation_aborted; other awaits go on, so a task can still clean up
// and report. `isCancelled()` tells a task whether it has been cancelled.
class TaskHandle {
public:
    TaskHandle() = default;
    void cancel() const;
    bool isFinished() const;
    // Blocks until the task has ended (never call it from the task's own executor).
    void wait() const;

    struct State;
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};

struct TaskHandle::State {
    asio::cancellation_signal signal;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Executor executor;
};

// Starts `task` detached on `executor`. `onEnd` (optional) gets the exception that
// ended the task, or null; without it an escaping exception goes to the
// unhandled-exception handler of the runtime.
TaskHandle spawn(Executor executor, Task<void> task, std::function<void(std::exception_ptr)> onEnd = {});

// Whether the calling task has been cancelled.
Task<bool> isCancelled();

template <class T>
Task<void> ignoreResult(Task<T> task) {
    co_await std::move(task);
}

template <class T>
    requires(!std::is_void_v<T>)
TaskHandle spawn(Executor executor, Task<T> task, std::function<void(std::exception_ptr)> onEnd = {}) {
    return spawn(std::move(executor), ignoreResult(std::move(task)), std::move(onEnd));
}

// Waits `delay` on `clock`; throws asio::system_error(operation_aborted) when the
// awaiting task is cancelled first.
Task<void> sleep(Clock& clock, Clock::Duration delay);

// Runs `body` on `strand` and returns to the caller's executor with its result:
// an actor method. Other work of the strand interleaves at each co_await of `body`.
template <class T>
Task<T> onStrand(Strand strand, std::function<Task<T>()> body) {
    co_return co_await asio::co_spawn(strand, body(), asio::use_awaitable);
}

// An object whose async methods run on its own strand, one slice at a time.
class Actor {
public:
    Actor() : strand_(makeStrand()) {}
    explicit Actor(Executor executor) : strand_(asio::make_strand(executor)) {}
    const Strand& strand() const { return strand_; }

protected:
    template <class T>
    Task<T> isolated(std::function<Task<T>()> body) const {
        return onStrand<T>(strand_, std::move(body));
    }

private:
    Strand strand_;
};

// Threads for calls that block (file and process work, compilers): kept apart from
// the worker pool so blocking work never starves async tasks.
asio::thread_pool& blockingPool();

// Runs `work` on the blocking pool and resumes the caller with its value or error.
template <class T>
Task<T> offloadedCall(std::function<T()> work) {
    if constexpr (std::is_void_v<T>) {
        work();
        co_return;
    } else {
        co_return work();
    }
}

template <class T>
Task<T> offload(std::function<T()> work) {
    return asio::co_spawn(blockingPool().get_executor(), offloadedCall<T>(std::move(work)), asio::use_awaitable);
}

// Blocks the calling thread until `task` has run on `executor`, returning its value or
// rethrowing its error. Never call it from a thread the task needs to finish.
template <class T>
T blockOn(Executor executor, Task<T> task);

// The main actor's executor: the main thread's loop. Programs with GTK windows
// supply one over GLib's main context.
class MainExecutor {
public:
    virtual ~MainExecutor() = default;
    virtual Executor executor() = 0;
    // Runs the loop on the calling thread until stop().
    virtual void run() = 0;
    virtual void stop() = 0;
};

// A MainExecutor on an asio io_context.
std::unique_ptr<MainExecutor> makeIoMainExecutor();

// Where exceptions go that escape detached work (queue items, tasks without onEnd).
// The default prints to standard error; programs install one that logs.
void setUnhandledExceptionHandler(std::function<void(std::exception_ptr, const char* where)> handler);
void reportUnhandledException(std::exception_ptr error, const char* where);

}  // namespace tessiva::runtime

#include "platform/runtime/BlockOn.inl"
