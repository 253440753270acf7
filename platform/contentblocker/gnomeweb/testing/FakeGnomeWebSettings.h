#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/contentblocker/gnomeweb/GnomeWebSettings.h"

namespace tessiva::platform::testing {

// GNOME Web's settings in memory: installed or not, with ad blocking on. Safe to use
// from the publisher's thread and the test's.
class FakeGnomeWebSettings final : public GnomeWebSettings {
public:
    explicit FakeGnomeWebSettings(bool installed) : installed_(installed) {}
    bool isInstalled() const override { return installed_; }
    std::vector<std::string> contentFilters() const override {
        std::lock_guard guard(mutex_);
        return filters_;
    }
    std::vector<std::string> defaultContentFilters() const override {
        std::lock_guard guard(mutex_);
        return defaults_;
    }
    // As installed: `defaults` are the entries GNOME Web ships with, and the list holds them.
    void shipWith(std::vector<std::string> defaults) {
        std::lock_guard guard(mutex_);
        defaults_ = std::move(defaults);
        filters_ = defaults_;
    }
    std::optional<std::string> setContentFilters(const std::vector<std::string>& urls) override {
        std::function<void()> changed;
        {
            std::lock_guard guard(mutex_);
            if (onWrite_) onWrite_(filters_, urls);
            filters_ = urls;
            ++writes_;
            changed = changed_;
        }
        if (changed) changed();
        return std::nullopt;
    }
    void watch(std::function<void()> changed) override {
        std::lock_guard guard(mutex_);
        changed_ = std::move(changed);
    }
    // Called under the settings' lock with the list before and after each write.
    void onWrite(std::function<void(const std::vector<std::string>&, const std::vector<std::string>&)> seen) {
        std::lock_guard guard(mutex_);
        onWrite_ = std::move(seen);
    }
    // Called under the settings' lock when ad blocking is switched, with the list it has then.
    void onAdblockWrite(std::function<void(bool, const std::vector<std::string>&)> seen) {
        std::lock_guard guard(mutex_);
        onAdblockWrite_ = std::move(seen);
    }
    // How many times the list of rule files was written.
    int writes() const {
        std::lock_guard guard(mutex_);
        return writes_;
    }
    // Also readable from within onWrite.
    bool adblockEnabled() const override { return adblock_.load(); }
    std::optional<std::string> setAdblockEnabled(bool enabled) override {
        std::function<void()> changed;
        {
            std::lock_guard guard(mutex_);
            if (onAdblockWrite_ && adblock_ != enabled) onAdblockWrite_(enabled, filters_);
            adblock_ = enabled;
            changed = changed_;
        }
        if (changed) changed();
        return std::nullopt;
    }

private:
    const bool installed_;
    mutable std::mutex mutex_;
    std::vector<std::string> filters_;
    std::vector<std::string> defaults_;
    std::atomic<bool> adblock_{true};
    int writes_ = 0;
    std::function<void()> changed_;
    std::function<void(const std::vector<std::string>&, const std::vector<std::string>&)> onWrite_;
    std::function<void(bool, const std::vector<std::string>&)> onAdblockWrite_;
};

}  // namespace tessiva::platform::testing
