#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// A first-come-first-served lock for async code: a task that finds it held waits
// without holding a thread, and unlock() hands it straight to the longest waiter.
// Waiting is not cancellable: a task that gives up still takes and releases it.
class AsyncSerialLock {
public:
    AsyncSerialLock();
    runtime::Task<void> lock();
    void unlock();
    bool isLocked() const;
    size_t waiterCount() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tessiva::app
