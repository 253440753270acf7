#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// Runs only the last of a burst of requests: each request cancels the one still
// waiting (or running) and starts a fresh wait before its action runs.
class Debouncer {
public:
    static constexpr std::chrono::nanoseconds kDebounceTime{1'000'000'000};

    explicit Debouncer(std::shared_ptr<runtime::Clock> clock = runtime::Clock::system(),
                       runtime::Executor executor = runtime::poolExecutor());
    ~Debouncer();

    // Returns at once. `onCancel` is called once, on the cancelling thread, when this
    // request is superseded while it waits or while its action runs.
    void debounce(std::function<runtime::Task<void>()> action, std::function<void()> onCancel);

    // Cancels the request waiting or running and returns once its task has ended. Never
    // call it on a thread that task needs.
    void cancelAndWait();

    struct Request;

private:
    static runtime::Task<void> run(std::shared_ptr<Request> request, std::shared_ptr<runtime::Clock> clock);

    std::shared_ptr<runtime::Clock> clock_;
    runtime::Executor executor_;
    std::mutex mutex_;
    std::shared_ptr<Request> current_;
};

}  // namespace tessiva::app
