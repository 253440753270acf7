/*
 * Lets callers wait for an engine build with a stamp above the one they know. newerThan registers
 * a waiter with a timer and a stream, then suspends on the stream, while folder events run check,
 * which compares the build in place with the waiters. The timer and check both end in answer,
 * where removal from the map decides which of them replies.
 */
#include "extension/host/EngineBuilds.h"

#include <cstring>
#include <vector>

#include "shared/logger/Logger.h"

namespace tessiva::extension {

std::shared_ptr<WatchedEngineBuilds> WatchedEngineBuilds::make(std::shared_ptr<engine::WebExtension> webExtension,
                                                               std::shared_ptr<runtime::Clock> clock) {
    return std::shared_ptr<WatchedEngineBuilds>(new WatchedEngineBuilds(std::move(webExtension), std::move(clock)));
}

WatchedEngineBuilds::~WatchedEngineBuilds() {
    // The watcher is destroyed outside the lock: its thread may be in check waiting for mutex_,
    // and joining it with the mutex held would deadlock.
    std::unique_ptr<InotifySource> watcher;
    {
        std::lock_guard guard(mutex_);
        watcher = std::move(watcher_);
    }
    watcher.reset();
    for (auto& [id, waiter] : waiters_) {
        waiter.limit->cancel();
        waiter.arrived.finish();
    }
}

double WatchedEngineBuilds::current() {
    // Loading picks up the newest build on disk, as a page's lookup would.
    webExtension_->hasEngine();
    return webExtension_->engineTimestamp();
}

runtime::Task<bool> WatchedEngineBuilds::newerThan(double stamp, runtime::Clock::Duration limit) {
    runtime::AsyncStream<bool> arrived;
    {
        std::lock_guard guard(mutex_);
        if (!watcher_) {
            // The handler runs on the watcher's thread, which the destructor joins.
            watcher_ = std::make_unique<InotifySource>([this](int, FileSystemEvent) { check(); });
            int error = 0;
            if (!watcher_->isValid() || !watcher_->addWatch(webExtension_->baseURL().string(), error)) {
                LogWarn("Cannot watch the advanced rules for new builds: " +
                        std::string(error ? std::strerror(error) : "no inotify"));
            }
        }
        const uint64_t id = nextWaiter_++;
        std::weak_ptr<WatchedEngineBuilds> weak = weak_from_this();
        auto timer = clock_->schedule(limit, [weak, id] {
            if (auto self = weak.lock()) self->answer(id, false);
        });
        // Registered before check runs below, so a build landing in between is not missed.
        waiters_.emplace(id, Waiter{stamp, arrived, std::move(timer)});
    }
    // A build that landed before the watch was set up.
    check();
    std::optional<bool> answer = co_await arrived.next();
    // The destructor finishes the stream without a value, which reads as false; nothing of this
    // object is used after the wait.
    co_return answer.value_or(false);
}

void WatchedEngineBuilds::check() {
    {
        std::lock_guard guard(mutex_);
        if (waiters_.empty()) return;
    }
    const double now = current();
    // Ids are collected first, since answer locks mutex_ itself and erases from the map.
    std::vector<uint64_t> satisfied;
    {
        std::lock_guard guard(mutex_);
        for (const auto& [id, waiter] : waiters_) {
            // Strictly newer: with stamp 100, a build stamped 100 keeps the waiter waiting and 101
            // answers it.
            if (now > waiter.stamp) satisfied.push_back(id);
        }
    }
    for (uint64_t id : satisfied) answer(id, true);
}

void WatchedEngineBuilds::answer(uint64_t id, bool arrived) {
    Waiter waiter{};
    {
        std::lock_guard guard(mutex_);
        auto it = waiters_.find(id);
        if (it == waiters_.end()) return;
        waiter = std::move(it->second);
        waiters_.erase(it);
    }
    waiter.limit->cancel();
    waiter.arrived.send(arrived);
    waiter.arrived.finish();
}

}  // namespace tessiva::extension
