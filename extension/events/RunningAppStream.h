#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Clock.h"

namespace tessiva::extension {

// A subscription to the main application's running state: true while it runs. The
// first value is the state at the start; later values come only when it changes.
// Dropping the subscription ends the observation behind it.
class RunningStates {
public:
    RunningStates(runtime::AsyncStream<bool> values, std::shared_ptr<void> observation)
        : values_(std::move(values)), observation_(std::move(observation)) {}
    // The next state, or nothing once the observation has ended.
    runtime::Task<std::optional<bool>> next() const { return values_.next(); }

private:
    runtime::AsyncStream<bool> values_;
    std::shared_ptr<void> observation_;
};

class RunningAppStreaming {
public:
    virtual ~RunningAppStreaming() = default;
    virtual RunningStates runningStates() = 0;
};

// The main program runs while it holds its single-instance lock. The lock is tested by
// a probe that never takes it, again whenever an entry of the runtime folder is
// created, removed or closed after writing (the program's socket appears and goes, its
// lock file is closed when it ends), and every poll interval in case an event was
// missed (a killed program leaves its socket behind).
class LiveRunningAppStream final : public RunningAppStreaming {
public:
    static constexpr std::chrono::seconds kPollInterval{2};

    // `lockFile`: the main program's lock file (its folder is watched); `isRunning`:
    // the probe, called on the watcher's thread or the clock's.
    LiveRunningAppStream(std::filesystem::path lockFile, std::function<bool()> isRunning,
                         std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    RunningStates runningStates() override;

private:
    std::filesystem::path lockFile_;
    std::function<bool()> isRunning_;
    std::shared_ptr<runtime::Clock> clock_;
};

}  // namespace tessiva::extension
