#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <memory>
#include <type_traits>

#include "platform/gtk/GLibMainExecutor.h"

namespace tessiva::gtk {

// An Asio executor whose work runs on GLib's main context, so coroutines of the main
// actor run on the GTK main thread. Never runs work inline.
class GLibAsioExecutor {
public:
    explicit GLibAsioExecutor(const GLibMainExecutor& target = GLibMainExecutor::shared()) : target_(&target) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return context(); }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    GLibAsioExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class Function>
    void execute(Function&& work) const {
        // GLib takes copyable closures; Asio's handlers may be move-only.
        auto held = std::make_shared<std::decay_t<Function>>(std::forward<Function>(work));
        target_->post([held] { (*held)(); });
    }

    friend bool operator==(const GLibAsioExecutor& a, const GLibAsioExecutor& b) noexcept {
        return a.target_ == b.target_;
    }
    friend bool operator!=(const GLibAsioExecutor& a, const GLibAsioExecutor& b) noexcept { return !(a == b); }

private:
    static asio::execution_context& context();

    const GLibMainExecutor* target_;
};

}  // namespace tessiva::gtk
