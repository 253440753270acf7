#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "engine/WebExtension.h"
#include "platform/runtime/AsyncStream.h"
#include "platform/runtime/Clock.h"
#include "shared/monitors/InotifySource.h"

namespace tessiva::extension {

// Tells when the main application has put a newer build of the advanced-rules engine
// in place, so that a page loaded after it gets the rules of that build.
class EngineBuilds {
public:
    virtual ~EngineBuilds() = default;
    // The stamp of the newest build in place now; 0 when there is none.
    virtual double current() = 0;
    // Waits until a build newer than `stamp` is in place, at most `limit`; whether one came.
    virtual runtime::Task<bool> newerThan(double stamp, runtime::Clock::Duration limit) = 0;
};

// Watches the engine's folder: a build ends by putting its stamp file in place there.
class WatchedEngineBuilds final : public EngineBuilds, public std::enable_shared_from_this<WatchedEngineBuilds> {
public:
    static std::shared_ptr<WatchedEngineBuilds> make(std::shared_ptr<engine::WebExtension> webExtension,
                                                     std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());
    ~WatchedEngineBuilds() override;

    double current() override;
    runtime::Task<bool> newerThan(double stamp, runtime::Clock::Duration limit) override;

private:
    WatchedEngineBuilds(std::shared_ptr<engine::WebExtension> webExtension, std::shared_ptr<runtime::Clock> clock)
        : webExtension_(std::move(webExtension)), clock_(std::move(clock)) {}
    // Answers every waiter that the build in place now satisfies.
    void check();
    void answer(uint64_t waiter, bool arrived);

    struct Waiter {
        double stamp;
        runtime::AsyncStream<bool> arrived;
        std::shared_ptr<runtime::TimerHandle> limit;
    };

    const std::shared_ptr<engine::WebExtension> webExtension_;
    const std::shared_ptr<runtime::Clock> clock_;
    std::mutex mutex_;
    uint64_t nextWaiter_ = 1;
    std::map<uint64_t, Waiter> waiters_;
    // Made on the first wait; its thread is joined before the members it uses go.
    std::unique_ptr<InotifySource> watcher_;
};

}  // namespace tessiva::extension
