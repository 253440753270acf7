/*
 * Lets tests look at a running popup store from the outside. One half records the effects the
 * store starts and wakes threads waiting for them; the other follows the store's states until a
 * condition holds. Both block the calling test thread instead of sleeping and have no time limit
 * of their own.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "extension/popup/effects/EffectRunning.h"
#include "extension/popup/store/PopupStore.h"

namespace tessiva::extension::testing {

// Keeps the effects a store starts, from any thread, and answers none of them.
class EffectLog final : public EffectRunning {
public:
    runtime::Task<std::optional<Store::Action>> run(Store::Effect effect) override {
        {
            // The lock ends before the notification, so a woken waiter does not run straight into
            // it.
            std::lock_guard guard(mutex_);
            effects_.push_back(std::move(effect));
        }
        changed_.notify_all();
        co_return std::nullopt;
    }
    std::optional<runtime::TaskHandle> registerTask(runtime::TaskHandle, Store::CancellationCategory) override {
        return std::nullopt;
    }
    size_t count(const Store::Effect& effect) const {
        std::lock_guard guard(mutex_);
        return static_cast<size_t>(std::count(effects_.begin(), effects_.end(), effect));
    }
    // Blocks until the effect has been started `times` times; the test's time-out bounds it.
    void waitFor(const Store::Effect& effect, size_t times = 1) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            // Counts from the beginning of the log, so effects started before the wait count too
            // and none can be missed.
            return static_cast<size_t>(std::count(effects_.begin(), effects_.end(), effect)) >= times;
        });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Store::Effect> effects_;
};

inline runtime::Task<Store::State> awaitState(std::shared_ptr<PopupStore> store,
                                              std::function<bool(const Store::State&)> holds) {
    // Subscribing comes before reading the current state: a change between the two steps then
    // still arrives through the subscription.
    StateSubscription subscription = co_await store->states();
    Store::State current = co_await store->state();
    for (;;) {
        if (holds(current)) co_return current;
        std::optional<Store::State> next = co_await subscription.next();
        // When the subscription ends, the last known state is returned even if `holds` is false
        // for it, so callers should still check what they need.
        if (!next) co_return current;
        current = std::move(*next);
    }
}

// Blocks until the store's state satisfies `holds`, and gives that state.
inline Store::State waitForState(const std::shared_ptr<PopupStore>& store,
                                 std::function<bool(const Store::State&)> holds) {
    return runtime::blockOn(runtime::poolExecutor(), awaitState(store, std::move(holds)));
}

}  // namespace tessiva::extension::testing
