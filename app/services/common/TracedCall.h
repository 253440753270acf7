#pragma once

#include <functional>
#include <string>
#include <type_traits>

#include "app/pipeline/supervisor/FLMCallTrace.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// Awaits one filters-supervisor call between the traced start line and the end line
// with its elapsed time (an error line when it throws).
template <class T>
runtime::Task<T> traceFLMTask(std::string label, bool debug, std::function<runtime::Task<T>()> call) {
    const FLMCallTrace trace(std::move(label), debug);
    try {
        if constexpr (std::is_void_v<T>) {
            co_await call();
            trace.succeeded();
        } else {
            T value = co_await call();
            trace.succeeded();
            co_return value;
        }
    } catch (...) {
        trace.failed(std::current_exception());
        throw;
    }
}

}  // namespace tessiva::app::services
