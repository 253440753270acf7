#pragma once

// The awaitable form of window registration; pulls in the task runtime.

#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include <memory>

#include "platform/runtime/Runtime.h"
#include "shared/windows/UIUtils.h"

namespace tessiva {

// Registers the window and returns after the deferred step of the registration, also
// when the window left the registry before it (then no completion work was due).
inline runtime::Task<void> windowWillBeVisibleAsync(std::shared_ptr<UIUtils> registry, const ShellWindow& window) {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [&](auto handler) {
            using Handler = decltype(handler);
            auto pending = std::make_shared<std::optional<Handler>>(std::move(handler));
            auto resume = [pending] {
                if (!*pending) return;
                auto executor = asio::get_associated_executor(**pending);
                asio::post(executor, std::move(**pending));
                pending->reset();
            };
            registry->windowWillBeVisible(window, resume, resume);
        },
        asio::use_awaitable);
}

}  // namespace tessiva
