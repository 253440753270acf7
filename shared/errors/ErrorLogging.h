#pragma once

#include <concepts>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "shared/errors/Error.h"
#include "shared/logger/LogLevel.h"

// Logging an error before passing it on, and wrapping an error with context.
// File and function are the caller's (__FILE__, __func__; TESSIVA_HERE gives both).
#define TESSIVA_HERE __FILE__, __func__

namespace tessiva {

namespace detail {
// A context is text, or a callable that gives the text and is called only on failure.
template <class Context>
std::string resolveContext(Context&& context) {
    if constexpr (std::is_invocable_v<Context&>) {
        return std::string(context());
    } else {
        return std::string(std::forward<Context>(context));
    }
}
void logErrorRecord(std::string_view message, std::string_view file, std::string_view function);
}  // namespace detail

// Writes an error record: the context, ": " and the error's debug description (the
// debug description alone for an empty context). No full stop is added.
void logError(const std::exception& error, std::string_view context, std::string_view file,
              std::string_view function, unsigned line = 0);
void logError(const std::exception_ptr& error, std::string_view context, std::string_view file,
              std::string_view function, unsigned line = 0);

// The same, returning the error unchanged so the caller can throw it.
template <class E>
    requires std::is_base_of_v<std::exception, E>
const E& logged(const E& error, std::string_view context, std::string_view file, std::string_view function,
                unsigned line = 0) {
    logError(error, context, file, function, line);
    return error;
}

// Runs `body`; when it throws, logs "context: description." at error level and
// rethrows the same error. Nothing is logged and the context is not evaluated when
// the body succeeds.
template <class Context, class Body>
auto withErrorLogged(Context&& context, std::string_view file, std::string_view function, Body&& body)
    -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        const std::string text = detail::resolveContext(std::forward<Context>(context));
        const std::string description = describeError(std::current_exception());
        detail::logErrorRecord(text.empty() ? description + "." : text + ": " + description + ".", file, function);
        throw;
    }
}

// The asynchronous form: `body` returns an awaitable (a Task<T>); so does this.
template <class Context, class Body>
auto withErrorLoggedAsync(Context context, std::string file, std::string function, Body body) -> decltype(body()) {
    try {
        co_return co_await body();
    } catch (...) {
        const std::string text = detail::resolveContext(context);
        const std::string description = describeError(std::current_exception());
        detail::logErrorRecord(text.empty() ? description + "." : text + ": " + description + ".", file, function);
        throw;
    }
}

// Runs `body`; when it throws, throws a WrappedError around that very error with the
// evaluated context. Nothing is logged.
template <class Context, class Body>
auto withErrorWrapped(Context&& context, Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (...) {
        throw WrappedError(std::current_exception(), detail::resolveContext(std::forward<Context>(context)));
    }
}

// "Error occurred: <description>, userInfo: <dictionary>" at the given level; info and
// warning keep their level, every other level is written as an error record.
const NSError& logNSError(const NSError& error, LogLevel level, std::string_view file, std::string_view function,
                          unsigned line = 0);

}  // namespace tessiva
