/*
 * Runs the throttling as a small state machine on an actor's strand. The public methods hop onto
 * the strand, and only the functions running there touch the state, so it needs no lock. A request
 * in the idle state fires and starts windowLoop, which sleeps, fires for pending requests and goes
 * on until a window stays quiet. The generation number ties each loop to the window that started
 * it, so a loop that outlives its window leaves newer state alone.
 */
#include "extension/toolbar/Throttler.h"

#include <algorithm>
#include <chrono>

namespace tessiva::extension {

// The constructor is private, which rules out make_shared; the methods call shared_from_this, so a
// shared_ptr has to own the object.
std::shared_ptr<Throttler> Throttler::make(Fire fire, Sleep sleep, runtime::Executor executor) {
    return std::shared_ptr<Throttler>(new Throttler(std::move(fire), std::move(sleep), std::move(executor)));
}

// The base is initialised first and takes a copy of the executor; only the last initialiser may
// move it away.
Throttler::Throttler(Fire fire, Sleep sleep, runtime::Executor executor)
    : runtime::Actor(executor), fire_(std::move(fire)), sleep_(std::move(sleep)), executor_(std::move(executor)) {}

namespace {

// A coroutine with by-value parameters keeps the clock alive in its own frame, independent of the
// Sleep function that started it.
runtime::Task<void> sleepOn(std::shared_ptr<runtime::Clock> clock, double seconds) {
    co_await runtime::sleep(*clock, std::chrono::duration_cast<runtime::Clock::Duration>(
                                        std::chrono::duration<double>(seconds)));
}

}  // namespace

Throttler::Sleep Throttler::clockSleep(std::shared_ptr<runtime::Clock> clock) {
    return [clock](double seconds) { return sleepOn(clock, seconds); };
}

runtime::Task<void> Throttler::request() {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self]() { return requestOnStrand(self); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> Throttler::requestOnStrand(std::shared_ptr<Throttler> self) {
    if (self->isWindowOpen_) {
        self->hasPendingUpdate_ = true;
        co_return;
    }
    const uint64_t generation = ++self->generation_;
    self->isWindowOpen_ = true;
    self->hasPendingUpdate_ = false;
    self->currentDelay_ = kBaseDelay;
    self->fire_();  // the leading edge
    // The previous window's task, if any, ends on its own: its generation is stale.
    self->windowTask_ = runtime::spawn(self->strand(), windowLoop(self, generation));
}

runtime::Task<void> Throttler::windowLoop(std::shared_ptr<Throttler> self, uint64_t generation) {
    for (;;) {
        bool slept = true;
        try {
            co_await self->sleep_(self->currentDelay_);
        } catch (const std::exception&) {
            slept = false;
        }
        if (!slept) {
            // A reset advances the generation before it cancels the sleep, so a cancelled loop
            // must not close a window opened since.
            if (self->generation_ == generation) self->isWindowOpen_ = false;
            co_return;
        }
        if (self->generation_ != generation) co_return;
        if (!self->hasPendingUpdate_) {
            self->isWindowOpen_ = false;
            self->currentDelay_ = kBaseDelay;
            self->windowTask_.reset();
            co_return;
        }
        // Under steady requests the delays run 0.3, 0.6, 1.2 and then 2.0 instead of 2.4, which
        // puts the refreshes at 0, 0.3, 0.9, 2.1 and 4.1 s.
        self->hasPendingUpdate_ = false;
        self->fire_();
        self->currentDelay_ = std::min(self->currentDelay_ * 2, kMaxDelay);
    }
}

runtime::Task<void> Throttler::reset() {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self]() { return resetOnStrand(self); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> Throttler::resetOnStrand(std::shared_ptr<Throttler> self) {
    // Makes the loop stale even when its sleep has already ended and the cancel comes too late.
    ++self->generation_;
    if (self->windowTask_) {
        self->windowTask_->cancel();
        self->windowTask_.reset();
    }
    self->isWindowOpen_ = false;
    self->hasPendingUpdate_ = false;
    self->currentDelay_ = kBaseDelay;
    co_return;
}

runtime::Task<Throttler::Status> Throttler::status() {
    auto self = shared_from_this();
    std::function<runtime::Task<Status>()> body = [self]() { return statusOnStrand(self); };
    co_return co_await isolated<Status>(std::move(body));
}

runtime::Task<Throttler::Status> Throttler::statusOnStrand(std::shared_ptr<Throttler> self) {
    co_return Status{self->isWindowOpen_, self->hasPendingUpdate_, self->currentDelay_};
}

}  // namespace tessiva::extension
