#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// One line of the supervisor's log, at debug level when `debug` is set, else info.
void flmLog(const std::string& message, bool debug);

// The short id of a traced call: 8 upper-case hexadecimal digits.
std::string flmCallId();

// The text of an error in the traced end line: a supervisor error's case name, else
// the error's message.
std::string flmErrorDescription(const std::exception_ptr& error);

// The start and end lines of one traced call.
class FLMCallTrace {
public:
    FLMCallTrace(std::string operation, bool debug);
    void succeeded() const;
    void failed(const std::exception_ptr& error) const;

private:
    std::string operation_;
    bool debug_;
    std::string id_;
    std::chrono::steady_clock::time_point start_;
};

// Runs `body` (blocking filter-list manager calls) on the blocking pool and waits for
// it, with the start line before and the end line, with the elapsed time, after.
// Nothing but the awaited task itself stands in a co_await here: GCC 12 destroys
// temporaries of an awaited expression twice.
template <class T>
runtime::Task<T> traceFLMCall(std::string operation, bool debug, std::function<T()> body) {
    const FLMCallTrace trace(std::move(operation), debug);
    try {
        if constexpr (std::is_void_v<T>) {
            runtime::Task<void> work = runtime::offload<void>(std::move(body));
            co_await std::move(work);
            trace.succeeded();
            co_return;
        } else {
            runtime::Task<T> work = runtime::offload<T>(std::move(body));
            T result = co_await std::move(work);
            trace.succeeded();
            co_return result;
        }
    } catch (...) {
        trace.failed(std::current_exception());
        throw;
    }
}

}  // namespace tessiva::app
