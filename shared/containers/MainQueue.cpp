/*
 * Runs work on the main executor's thread and blocks the caller until it is done. A thread-local
 * flag, set by work posted there, tells whether the caller is already on that thread.
 */
#include "shared/containers/MainQueue.h"

#include <atomic>
#include <future>

#include "platform/runtime/Runtime.h"

namespace tessiva {

namespace {
std::atomic<runtime::MainExecutor*> mainQueue{nullptr};
// Set on the thread that runs the main queue's work.
thread_local bool onMainQueue = false;
}  // namespace

void setMainQueue(runtime::MainExecutor* main) {
    mainQueue.store(main);
    if (main) asio::post(main->executor(), [] { onMainQueue = true; });
}

bool isMainQueue() { return onMainQueue; }

void runOnMainQueueSync(const std::function<void()>& work) {
    runtime::MainExecutor* main = mainQueue.load();
    // Waiting on the main queue for work posted to it would block the thread that must run it.
    if (onMainQueue || !main) {
        work();
        return;
    }
    std::promise<void> done;
    asio::post(main->executor(), [&] {
        onMainQueue = true;
        work();
        done.set_value();
    });
    // The posted work refers to this call's locals, so the call must not return before it
    // finishes.
    done.get_future().wait();
}

}  // namespace tessiva
