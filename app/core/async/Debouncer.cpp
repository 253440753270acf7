/*
 * Delays an action on a clock and lets a newer request cancel it. debounce() puts its request in
 * the current slot and spawns run(), which sleeps and then awaits the action; only then does it
 * cancel the request it displaced. The Debouncer's mutex guards the slot, while each request's own
 * mutex settles the race between cancel() and the end of its task.
 */
#include "app/core/async/Debouncer.h"

#include <asio/error.hpp>
#include <asio/system_error.hpp>

namespace tessiva::app {

struct Debouncer::Request {
    std::function<runtime::Task<void>()> action;
    std::function<void()> onCancel;
    std::mutex mutex;
    bool ended = false;
    bool cancelled = false;
    runtime::TaskHandle handle;

    // Supersedes this request: the handler runs once, and only while it is still live.
    void cancel() {
        std::function<void()> handler;
        {
            std::lock_guard guard(mutex);
            if (ended || cancelled) return;
            cancelled = true;
            handler = std::move(onCancel);
        }
        // No mutex is held here, so the handler may itself call debounce().
        if (handler) handler();
        handle.cancel();
    }

    void end() {
        std::lock_guard guard(mutex);
        // From here on cancel() returns early, and clearing the handler frees what it captured.
        ended = true;
        onCancel = nullptr;
    }
};

Debouncer::Debouncer(std::shared_ptr<runtime::Clock> clock, runtime::Executor executor)
    : clock_(std::move(clock)), executor_(std::move(executor)) {}

Debouncer::~Debouncer() {
    std::shared_ptr<Request> last;
    {
        std::lock_guard guard(mutex_);
        last = std::move(current_);
    }
    // Destruction does not call onCancel and does not wait for the task to end.
    if (last) last->handle.cancel();
}

void Debouncer::cancelAndWait() {
    std::shared_ptr<Request> current;
    {
        std::lock_guard guard(mutex_);
        current = current_;
    }
    if (!current) return;
    current->cancel();
    current->handle.wait();
}

// Static, with shared ownership of both arguments, so the coroutine never touches the Debouncer
// itself.
runtime::Task<void> Debouncer::run(std::shared_ptr<Request> request, std::shared_ptr<runtime::Clock> clock) {
    try {
        co_await runtime::sleep(*clock, kDebounceTime);
    } catch (const asio::system_error& e) {
        if (e.code() == asio::error::operation_aborted) co_return;  // superseded while waiting
        throw;
    }
    // Outside the try block, so an abort thrown by the action travels on to the completion handler
    // in debounce().
    co_await request->action();
}

void Debouncer::debounce(std::function<runtime::Task<void>()> action, std::function<void()> onCancel) {
    auto request = std::make_shared<Request>();
    request->action = std::move(action);
    request->onCancel = std::move(onCancel);
    std::shared_ptr<Request> previous;
    {
        std::lock_guard guard(mutex_);
        previous = std::exchange(current_, request);
        // The handle is set before anyone can cancel this request: both happen under the lock.
        request->handle = runtime::spawn(executor_, run(request, clock_), [request](std::exception_ptr error) {
            request->end();
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const asio::system_error& e) {
                if (e.code() == asio::error::operation_aborted) return;  // the action saw its cancellation
                runtime::reportUnhandledException(error, "Debouncer");
            } catch (...) {
                runtime::reportUnhandledException(error, "Debouncer");
            }
        });
    }
    if (previous) previous->cancel();
}

}  // namespace tessiva::app
