#pragma once

#include <future>
#include <type_traits>

namespace tessiva::runtime {

template <class T>
T blockOn(Executor executor, Task<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    if constexpr (std::is_void_v<T>) {
        asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr error) {
            if (error) promise.set_exception(error);
            else promise.set_value();
        });
    } else {
        asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr error, T value) {
            if (error) promise.set_exception(error);
            else promise.set_value(std::move(value));
        });
    }
    return future.get();
}

}  // namespace tessiva::runtime
