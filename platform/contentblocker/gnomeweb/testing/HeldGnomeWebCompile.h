#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"

namespace tessiva::platform::testing {

// A GNOME Web held still in the middle of compiling the published list until the test
// lets it finish; a wait for it says at once which process holds the change.
class HeldGnomeWebCompile final : public GnomeWebCompiles {
public:
    bool isBrowserRunning() const override { return true; }
    bool isCompiled(const std::string&) const override {
        std::lock_guard guard(mutex_);
        return finished_;
    }
    bool isCompiling(const std::string& url) const override { return !isCompiled(url); }
    using GnomeWebCompiles::waitUntilCompiled;
    Outcome waitUntilCompiled(const std::vector<std::string>&, std::stop_token stop, const LongWait& longWait) override {
        if (longWait.tell) longWait.tell("its process 4242 has been compiling the blockers' list since 14:03:10");
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return finished_; });
        return stop.stop_requested() ? Outcome::stopped : Outcome::compiled;
    }
    void finish() {
        std::lock_guard guard(mutex_);
        finished_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    bool finished_ = false;
};

}  // namespace tessiva::platform::testing
