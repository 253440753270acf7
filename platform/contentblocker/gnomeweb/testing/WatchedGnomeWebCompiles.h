#pragma once

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/contentblocker/gnomeweb/GnomeWebCompiles.h"

namespace tessiva::platform::testing {

// GNOME Web's compiles as they are, telling the test when the publisher waits for one.
class WatchedGnomeWebCompiles final : public GnomeWebCompiles {
public:
    explicit WatchedGnomeWebCompiles(std::shared_ptr<GnomeWebCompiles> real) : real_(std::move(real)) {}
    bool isBrowserRunning() const override { return real_->isBrowserRunning(); }
    bool isCompiled(const std::string& url) const override { return real_->isCompiled(url); }
    bool isCompiling(const std::string& url) const override { return real_->isCompiling(url); }
    bool isFiltering() const override { return real_->isFiltering(); }
    bool hasCompiledCopy(const std::string& url) const override { return real_->hasCompiledCopy(url); }
    std::vector<std::string> stillFilteringWith(const std::vector<std::string>& urls) const override {
        return real_->stillFilteringWith(urls);
    }
    bool keepCompiledCopy(const std::string& url, const std::filesystem::path& folder) override {
        return real_->keepCompiledCopy(url, folder);
    }
    bool putBackCompiledCopy(const std::string& url, const std::filesystem::path& folder) override {
        return real_->putBackCompiledCopy(url, folder);
    }
    void removeCompiledCopy(const std::string& url) override { real_->removeCompiledCopy(url); }
    void removeUnfinishedCopies() override { real_->removeUnfinishedCopies(); }
    std::shared_ptr<void> watchCache(std::function<void()> changed) override {
        return real_->watchCache(std::move(changed));
    }
    bool waitUntilFiltering(std::stop_token stop) override { return real_->waitUntilFiltering(std::move(stop)); }
    void noteAdblock(bool on) override { real_->noteAdblock(on); }
    using GnomeWebCompiles::waitUntilCompiled;
    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop,
                              const LongWait& longWait) override {
        noteWait(urls);
        return real_->waitUntilCompiled(urls, stop, longWait);
    }
    Outcome waitUntilNotCompiling(const std::vector<std::string>& urls, std::stop_token stop,
                                  const LongWait& longWait) override {
        noteWait(urls);
        return real_->waitUntilNotCompiling(urls, stop, longWait);
    }
    // How many waits have begun so far.
    int waits() const {
        std::lock_guard guard(mutex_);
        return waits_;
    }
    // Blocks until wait number `count` has begun; what it waits for.
    std::vector<std::string> waitUntilWaiting(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waits_ >= count; });
        return waitingFor_;
    }
    // Blocks until a wait after the first `after` waits is for `urls`; what each wait from
    // there up to that one waited for. How often a wait begins again depends on how
    // switches and requests fall against the publisher's thread.
    std::vector<std::vector<std::string>> waitUntilWaitingFor(int after, const std::vector<std::string>& urls) {
        std::unique_lock lock(mutex_);
        std::vector<std::vector<std::string>> seen;
        changed_.wait(lock, [&] {
            seen.assign(history_.begin() + std::min<std::size_t>(after, history_.size()), history_.end());
            const auto found = std::find(seen.begin(), seen.end(), urls);
            if (found == seen.end()) return false;
            seen.erase(found + 1, seen.end());
            return true;
        });
        return seen;
    }

private:
    void noteWait(const std::vector<std::string>& urls) {
        {
            std::lock_guard guard(mutex_);
            waitingFor_ = urls;
            history_.push_back(urls);
            ++waits_;
        }
        changed_.notify_all();
    }

    std::shared_ptr<GnomeWebCompiles> real_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> waitingFor_;
    std::vector<std::vector<std::string>> history_;
    int waits_ = 0;
};

}  // namespace tessiva::platform::testing
