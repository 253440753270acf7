#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "app/webui/rpc/StubDispatch.h"
#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "app/webui/rpc/UiRpcServices.h"

namespace tessiva::app::services {

template <class Reply>
using ReplyCallback = webui::ReplyCallback<Reply>;

// The text of an error caught at a service boundary.
std::string errorText(const std::exception_ptr& error);

// An OptionalError reply: always carries a message, the empty text when none is given.
ui::OptionalError optionalError(bool hasError, std::string message = {});
inline ui::OptionalError success() { return optionalError(false); }

// What a method answers when its work threw: the default message, or for an
// OptionalError a failure with the empty text, so the page is never left waiting.
template <class Reply>
Reply failureReply() {
    if constexpr (std::is_same_v<Reply, ui::OptionalError>) {
        return optionalError(true);
    } else {
        return Reply{};
    }
}

// Runs `work` and hands its message to `reply` exactly once: the work's own reply, or
// the failure reply when it threw. A named coroutine: the closure lives in this frame.
template <class Reply>
runtime::Task<void> answerWith(std::function<runtime::Task<Reply>()> work, ReplyCallback<Reply> reply,
                               std::string method) {
    std::optional<Reply> result;
    std::exception_ptr failure;
    try {
        Reply value = co_await work();
        result = std::move(value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        LogError(method + " failed: " + errorText(failure));
        reply(failureReply<Reply>());
        co_return;
    }
    reply(*result);
}

// Starts the work of one request on `executor` and returns at once; the reply comes
// from the task.
template <class Reply>
void replyFromTask(const runtime::Executor& executor, std::string method, ReplyCallback<Reply> reply,
                   std::function<runtime::Task<Reply>()> work) {
    runtime::spawn(executor, answerWith<Reply>(std::move(work), std::move(reply), std::move(method)));
}

}  // namespace tessiva::app::services
