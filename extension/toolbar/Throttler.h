#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// An actor that keeps a burst of refresh requests from refreshing the toolbar more
// than once per window. Idle, a request fires at once and opens a window of 0.3 s;
// requests during a window fire once at its end and make the next window twice as
// long, at most 2 s; a window without requests returns to idle.
class Throttler final : public runtime::Actor, public std::enable_shared_from_this<Throttler> {
public:
    static constexpr double kBaseDelay = 0.3;
    static constexpr double kMaxDelay = 2.0;

    using Fire = std::function<void()>;
    // Waits the given seconds; throws when the waiting task is cancelled.
    using Sleep = std::function<runtime::Task<void>(double seconds)>;

    static std::shared_ptr<Throttler> make(Fire fire, Sleep sleep,
                                           runtime::Executor executor = runtime::poolExecutor());
    // A sleep on `clock`.
    static Sleep clockSleep(std::shared_ptr<runtime::Clock> clock);

    // Asks for a refresh; returns once the request is taken.
    runtime::Task<void> request();
    // Abandons the running window: its pending refresh never fires.
    runtime::Task<void> reset();

    struct Status {
        bool isWindowOpen = false;
        bool hasPendingUpdate = false;
        double currentDelay = kBaseDelay;
    };
    runtime::Task<Status> status();

private:
    Throttler(Fire fire, Sleep sleep, runtime::Executor executor);
    static runtime::Task<void> requestOnStrand(std::shared_ptr<Throttler> self);
    static runtime::Task<void> resetOnStrand(std::shared_ptr<Throttler> self);
    static runtime::Task<Status> statusOnStrand(std::shared_ptr<Throttler> self);
    static runtime::Task<void> windowLoop(std::shared_ptr<Throttler> self, uint64_t generation);

    Fire fire_;
    Sleep sleep_;
    runtime::Executor executor_;
    bool isWindowOpen_ = false;
    bool hasPendingUpdate_ = false;
    double currentDelay_ = kBaseDelay;
    std::optional<runtime::TaskHandle> windowTask_;
    uint64_t generation_ = 0;
};

}  // namespace tessiva::extension
