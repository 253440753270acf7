#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app/urlfilter/state/URLFilterUIState.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::webui {

// Turns close bursts of URL-filter change requests into one push: each request restarts
// a quiet period, only the last request of a burst assembles the state, and a state
// assembled for an older request never follows one delivered for a newer request.
class URLFilterStatePushScheduler : public std::enable_shared_from_this<URLFilterStatePushScheduler> {
public:
    using Assemble = std::function<runtime::Task<app::URLFilterUIState>()>;
    using Deliver = std::function<void(const app::URLFilterUIState&)>;

    static std::shared_ptr<URLFilterStatePushScheduler> make(Assemble assemble, Deliver onDeliver,
                                                             std::shared_ptr<runtime::Clock> clock,
                                                             runtime::Executor executor = runtime::poolExecutor());

    // Any thread; returns at once. `onDeliver` must not call it (the lock is held then).
    void schedule();

    runtime::Clock::Duration debounce() const { return debounce_; }
    int64_t issuedSequence() const;
    int64_t deliveredSequence() const;

private:
    URLFilterStatePushScheduler(Assemble assemble, Deliver onDeliver, std::shared_ptr<runtime::Clock> clock,
                                runtime::Executor executor);
    static runtime::Task<void> assembleAndDeliver(std::weak_ptr<URLFilterStatePushScheduler> weak, int64_t sequence);

    const Assemble assemble_;
    const Deliver onDeliver_;
    const std::shared_ptr<runtime::Clock> clock_;
    const runtime::Executor executor_;
    const runtime::Clock::Duration debounce_ = std::chrono::milliseconds(500);

    mutable std::mutex lock_;
    std::shared_ptr<runtime::TimerHandle> pending_;
    int64_t issuedSequence_ = 0;
    int64_t deliveredSequence_ = 0;
};

}  // namespace tessiva::webui
