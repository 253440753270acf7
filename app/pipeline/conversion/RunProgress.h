#pragma once

#include <atomic>
#include <cstdint>
#include <stop_token>

namespace tessiva::app {

// The progress and cancellation token of one Safari update run: a number of units of
// which some are done, and a cancelled flag that the converter reads through its stop
// token. Safe to use from any thread.
class RunProgress {
public:
    explicit RunProgress(int64_t totalUnitCount) : total_(totalUnitCount) {}

    int64_t totalUnitCount() const { return total_; }
    int64_t completedUnitCount() const { return completed_.load(); }
    void completeUnit() { completed_.fetch_add(1); }

    void cancel() { stop_.request_stop(); }
    bool isCancelled() const { return stop_.stop_requested(); }
    std::stop_token stopToken() const { return stop_.get_token(); }

private:
    const int64_t total_;
    std::atomic<int64_t> completed_{0};
    std::stop_source stop_;
};

}  // namespace tessiva::app
