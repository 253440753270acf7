#pragma once

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Runtime.h"

namespace tessiva {

// Runs async closures strictly one after another, each to its end (across its
// suspension points) before the next starts, and lets synchronous code wait for
// one. Unlike a queue that parks a thread per job, a waiting job holds no thread.
class SyncAsync {
public:
    explicit SyncAsync(std::string name);

    const std::string& name() const { return state_->name; }

    // Submits `closure` and returns at once.
    void async(std::function<runtime::Task<void>()> closure);

    // Waits until every earlier submission and `closure` have finished; returns its
    // value or rethrows its error. Never call it from a closure of the same executor,
    // nor from a thread the closure needs.
    template <class T>
    T sync(std::function<runtime::Task<T>()> closure) {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        enqueue([closure = std::move(closure), promise]() -> runtime::Task<void> {
            return settle<T>(closure, promise);
        });
        return future.get();
    }

private:
    template <class T>
    static runtime::Task<void> settle(std::function<runtime::Task<T>()> closure,
                                      std::shared_ptr<std::promise<T>> promise) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await closure();
                promise->set_value();
            } else {
                promise->set_value(co_await closure());
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }

    struct State {
        explicit State(std::string n) : name(std::move(n)), strand(runtime::makeStrand()) {}
        std::string name;
        runtime::Strand strand;
        std::mutex mutex;
        std::deque<std::function<runtime::Task<void>()>> jobs;
        bool running = false;
    };

    void enqueue(std::function<runtime::Task<void>()> job);
    static runtime::Task<void> drain(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
};

}  // namespace tessiva
