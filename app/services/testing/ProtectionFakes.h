/*
 * Gives protection tests a set of fakes that write their steps as short strings into one shared
 * Journal. Because the event bus, status bar, blocker manager, URL filter and filters service can
 * all hold the same journal, a test can compare one list and see, for example, that the filters
 * started before the icon changed. The fakes keep a reference to the journal, so it has to outlive
 * them. Methods with nothing to report return fixed answers and leave no entry.
 */
#pragma once

#include <any>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/async/RestartableService.h"
#include "app/core/events/EventBus.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/urlfilter/service/URLFilterService.h"

namespace tessiva::app::services::testing {

// One ordered journal shared by the fakes below, so tests can check the order of steps.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard guard(mutex_);
        entries_.push_back(std::move(entry));
    }
    // Returns a copy made under the lock, so a test can walk through it while other threads still
    // add entries.
    std::vector<std::string> entries() const {
        std::lock_guard guard(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class RecordingEventBus final : public EventBus {
public:
    explicit RecordingEventBus(Journal& journal) : journal_(journal) {}
    void post(AppEvent event, std::optional<std::any> payload = std::nullopt) override {
        std::string entry = "event " + std::string(rawValue(event));
        // The payload is written only when it holds exactly a bool or a std::string. A string
        // literal put straight into std::any is a const char* and would leave just the event name
        // in the entry.
        if (payload && payload->type() == typeid(bool)) entry += std::any_cast<bool>(*payload) ? " true" : " false";
        if (payload && payload->type() == typeid(std::string)) entry += " " + std::any_cast<std::string>(*payload);
        journal_.add(entry);
    }

private:
    Journal& journal_;
};

class RecordingStatusBar final : public StatusBarItemController {
public:
    explicit RecordingStatusBar(Journal& journal) : journal_(journal) {}
    runtime::Task<void> updateStatusBarIcon() override {
        journal_.add("icon");
        co_return;
    }
    runtime::Task<void> updateTrayIconVisibilityBySetting() override {
        journal_.add("icon visibility");
        co_return;
    }

private:
    Journal& journal_;
};

class RecordingBlockerManager final : public SafariExtensionManager {
public:
    explicit RecordingBlockerManager(Journal& journal) : journal_(journal) {}
    // The types are written in the order given, so a changed order shows up as a different entry.
    // The answer is true for an empty list too.
    runtime::Task<bool> reloadContentBlockers(std::vector<SafariBlockerType> types) override {
        std::string entry = "reload";
        for (auto type : types) entry += " " + std::string(rawValue(type));
        journal_.add(entry);
        co_return true;
    }
    runtime::Task<std::vector<ReloadFailure>> reloadReportingFailures(std::vector<SafariBlockerType> types) override {
        // Goes through reloadContentBlockers() so that both ways of reloading leave the same
        // "reload" entry; a test cannot tell them apart by the journal.
        co_await reloadContentBlockers(std::move(types));
        co_return std::vector<ReloadFailure>{};
    }

private:
    Journal& journal_;
};

// The switch sync is the one step that reaches the journal; starting, enabling or changing the
// level leaves no trace, and isInstalled() stays false throughout.
class RecordingURLFilterService final : public URLFilterService {
public:
    explicit RecordingURLFilterService(Journal& journal) : journal_(journal) {}
    bool isInstalled() const override { return false; }
    runtime::Task<void> refreshInstalledState() override { co_return; }
    runtime::Task<void> start() override { co_return; }
    runtime::Task<void> removeConfiguration() override { co_return; }
    runtime::Task<void> setEnabledByUser(bool) override { co_return; }
    runtime::Task<void> syncWithProtectionSwitch() override {
        journal_.add("url filter sync");
        co_return;
    }
    runtime::Task<void> restoreIntentIfNeeded() override { co_return; }
    runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel) override { co_return; }
    runtime::Task<URLFilterState> getState() override { co_return URLFilterState{}; }
    runtime::Task<void> resetCache() override { co_return; }

private:
    Journal& journal_;
};

class RecordingRestartable final : public RestartableService {
public:
    explicit RecordingRestartable(Journal& journal) : journal_(journal) {}
    // Follows the last start() or stop(), unlike a fixed answer, so code that asks before
    // restarting takes the matching branch.
    bool isStarted() const override { return started_; }
    void start() override {
        started_ = true;
        journal_.add("filters start");
    }
    void stop() override {
        started_ = false;
        journal_.add("filters stop");
    }

private:
    Journal& journal_;
    // Atomic because isStarted() may be read on another thread than the one that starts or stops
    // the service.
    std::atomic<bool> started_{false};
};

}  // namespace tessiva::app::services::testing
