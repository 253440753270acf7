/*
 * Runs queued coroutines one at a time: enqueue appends a job under the mutex and spawns drain on
 * the strand if none is active, and drain awaits jobs from the front until the deque is empty.
 */
#include "shared/async/SyncAsync.h"

namespace tessiva {

SyncAsync::SyncAsync(std::string name) : state_(std::make_shared<State>(std::move(name))) {}

void SyncAsync::async(std::function<runtime::Task<void>()> closure) { enqueue(std::move(closure)); }

void SyncAsync::enqueue(std::function<runtime::Task<void>()> job) {
    std::lock_guard guard(state_->mutex);
    state_->jobs.push_back(std::move(job));
    if (state_->running) return;
    state_->running = true;
    runtime::spawn(state_->strand, drain(state_));
}

runtime::Task<void> SyncAsync::drain(std::shared_ptr<State> state) {
    for (;;) {
        std::function<runtime::Task<void>()> job;
        {
            std::lock_guard guard(state->mutex);
            if (state->jobs.empty()) {
                // Cleared under the same lock as the empty check, so a job enqueued next spawns a
                // new drain instead of being stranded.
                state->running = false;
                co_return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        try {
            co_await job();  // `job` stays alive in this frame while it runs
        } catch (...) {
            runtime::reportUnhandledException(std::current_exception(), state->name.c_str());
        }
    }
}

}  // namespace tessiva
