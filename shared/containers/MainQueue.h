#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace tessiva {

namespace runtime {
class MainExecutor;
}

// Makes `main` the program's main queue (once at start-up, before the helpers below).
void setMainQueue(runtime::MainExecutor* main);
// True inside work that the main queue runs.
bool isMainQueue();
// Runs `work` on the main queue and waits for it; runs it in place on the main queue
// (and where no main queue was set).
void runOnMainQueueSync(const std::function<void()>& work);

// The body's value, computed on the main queue; its error is rethrown to the caller.
template <class Body>
auto safeMainSync(Body&& body) -> decltype(body()) {
    using Result = decltype(body());
    std::exception_ptr error;
    if constexpr (std::is_void_v<Result>) {
        runOnMainQueueSync([&] {
            try {
                body();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
    } else {
        std::optional<Result> result;
        runOnMainQueueSync([&] {
            try {
                result.emplace(body());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error) std::rethrow_exception(error);
        return std::move(*result);
    }
}

}  // namespace tessiva
