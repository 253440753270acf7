#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/error.hpp>
#include <asio/this_coro.hpp>
#include <asio/system_error.hpp>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::runtime {

namespace detail {
template <class T>
using Outcome = std::pair<size_t, std::variant<T, std::exception_ptr>>;

template <class T>
Task<void> reportInto(size_t index, Task<T> task, AsyncStream<Outcome<T>> results) {
    try {
        T value = co_await std::move(task);
        results.send(Outcome<T>{index, std::move(value)});
    } catch (...) {
        results.send(Outcome<T>{index, std::current_exception()});
    }
}

// Takes `count` more outcomes. Never cancelled: it runs as a task of its own, not bound
// to the caller's cancellation.
template <class T>
Task<void> drain(AsyncStream<Outcome<T>> results, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        auto outcome = co_await results.next();
        if (!outcome) break;
    }
}
}  // namespace detail

// Runs the tasks concurrently on the worker pool (a task group) and gives their
// results in the tasks' order; the first error is rethrown once all have ended.
// Cancelling the caller cancels every task still running, and the caller goes on only
// once they have ended: a task may use what the caller's owner holds.
template <class T>
Task<std::vector<T>> whenAll(std::vector<Task<T>> tasks) {
    AsyncStream<detail::Outcome<T>> results;
    std::vector<TaskHandle> handles;
    handles.reserve(tasks.size());
    for (size_t i = 0; i < tasks.size(); ++i) {
        handles.push_back(spawn(poolExecutor(), detail::reportInto<T>(i, std::move(tasks[i]), results)));
    }
    std::vector<std::optional<T>> slots(tasks.size());
    std::exception_ptr firstError;
    std::exception_ptr stopped;
    size_t received = 0;
    try {
        for (; received < tasks.size(); ++received) {
            // A cancellation that arrived between two waits is seen here.
            if (co_await isCancelled()) throw asio::system_error(asio::error::operation_aborted);
            auto outcome = co_await results.next();
            if (!outcome) break;
            if (auto* error = std::get_if<std::exception_ptr>(&outcome->second)) {
                if (!firstError) firstError = *error;
            } else {
                slots[outcome->first] = std::move(std::get<T>(outcome->second));
            }
        }
    } catch (...) {
        stopped = std::current_exception();
    }
    if (stopped) {
        for (auto& handle : handles) handle.cancel();
        // Every task reports once, however it ends.
        auto executor = co_await asio::this_coro::executor;
        auto drained = asio::co_spawn(executor, detail::drain<T>(results, tasks.size() - received),
                                      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
        co_await std::move(drained);
        std::rethrow_exception(stopped);
    }
    if (firstError) std::rethrow_exception(firstError);
    std::vector<T> values;
    values.reserve(slots.size());
    for (auto& slot : slots) values.push_back(std::move(*slot));
    co_return values;
}

}  // namespace tessiva::runtime
