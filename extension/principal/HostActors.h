#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/blockers/SafariBlockerType.h"
#include "extension/browser/Browser.h"

namespace tessiva::extension {

// Coalesces the toolbar refreshes of one handler.
class ToolbarRefreshThrottle {
public:
    virtual ~ToolbarRefreshThrottle() = default;
    virtual void request() = 0;
    // Drops a pending refresh.
    virtual void reset() = 0;
};

// The statistics and toolbar actors that the handler drives, as the container wires
// them. Each call returns at once; the actor does its work in a task of its own.
struct HostActors {
    // Per-tab counts of a report, then the purge of stale pages.
    std::function<void(BrowserId pageKey, std::vector<std::string> urls, app::SafariBlockerType type,
                       std::shared_ptr<BrowserPage> page)>
        recordTabStats;
    // The daily counts of a report.
    std::function<void(BrowserId pageKey, std::vector<std::string> urls, app::SafariBlockerType type)>
        recordDailyStats;
    // A page navigates: its per-tab counts start again.
    std::function<void(BrowserId pageKey, std::optional<std::string> url)> resetPage;
    // A page is gone: its per-tab counts and its deduplication entries are forgotten.
    std::function<void(BrowserId pageKey)> forgetPage;
    // A new throttle whose refreshes call `fire`.
    std::function<std::shared_ptr<ToolbarRefreshThrottle>(std::function<void()> fire)> makeThrottle;
    // Answers the browser's validation of the toolbar item in a window.
    std::function<void(std::shared_ptr<BrowserWindow> window, ToolbarValidationHandler handler)> validateToolbar;
};

}  // namespace tessiva::extension
