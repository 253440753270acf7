#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/storage/blockers/SafariBlockerType.h"
#include "extension/host/TabStats.h"
#include "extension/stats/BrowserPages.h"
#include "extension/stats/DeduplicationState.h"
#include "extension/stats/PageAges.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// An actor: the live ads and trackers counts of each page, started again when the page
// navigates or shows another address, forgotten a day after its last update. Nothing
// is kept on disk.
class PerTabStatsTracker final : public runtime::Actor, public std::enable_shared_from_this<PerTabStatsTracker> {
public:
    // Far more pages than anyone has open; beyond it the page updated longest ago is
    // forgotten, so a browser reporting ever new pages cannot grow the host without end.
    static constexpr size_t kMaxPages = 1024;

    static std::shared_ptr<PerTabStatsTracker> make(std::shared_ptr<BrowserPages> pages,
                                                    std::shared_ptr<runtime::Clock> clock = runtime::Clock::system(),
                                                    runtime::Executor executor = runtime::poolExecutor());

    // One report of blocked resources on `page` by one blocker.
    runtime::Task<void> record(int64_t pageKey, std::vector<std::string> urls, app::SafariBlockerType type,
                               std::shared_ptr<SafariPage> page);
    // The counts of the window's active page; zero counts when it has none or has moved
    // on to another address since its last report. Changes nothing.
    runtime::Task<TabStats> activePageStats(std::shared_ptr<SafariWindow> window);
    // The page is about to load `url`: its counts start again from zero.
    runtime::Task<void> resetPage(int64_t pageKey, std::optional<std::string> url);
    // Forgets the pages not updated for more than a day.
    runtime::Task<void> purgeStaleEntries();
    // The page is gone (its tab closed): its counts are forgotten.
    runtime::Task<void> forgetPage(int64_t pageKey);

    // The stored counts of a page, if it has any (for tests and diagnostics).
    runtime::Task<std::optional<TabStats>> stats(int64_t pageKey);

private:
    PerTabStatsTracker(std::shared_ptr<BrowserPages> pages, std::shared_ptr<runtime::Clock> clock,
                       runtime::Executor executor);

    static runtime::Task<void> recordOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey,
                                              std::vector<std::string> urls, app::SafariBlockerType type,
                                              std::shared_ptr<SafariPage> page);
    static runtime::Task<TabStats> activeOnStrand(std::shared_ptr<PerTabStatsTracker> self,
                                                  std::shared_ptr<SafariWindow> window);
    static runtime::Task<void> resetOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey,
                                             std::optional<std::string> url);
    static runtime::Task<void> purgeOnStrand(std::shared_ptr<PerTabStatsTracker> self);
    static runtime::Task<void> forgetOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey);
    static runtime::Task<std::optional<TabStats>> statsOnStrand(std::shared_ptr<PerTabStatsTracker> self,
                                                                int64_t pageKey);

    double now() const;
    TabStats zero(std::string url) const;
    void store(int64_t pageKey, TabStats stats);
    void removePage(int64_t pageKey);

    std::shared_ptr<BrowserPages> pages_;
    std::shared_ptr<runtime::Clock> clock_;
    std::unordered_map<int64_t, TabStats> tabData_;
    std::unordered_map<int64_t, DeduplicationState> deduplicationStates_;
    PageAges pageAges_;
};

}  // namespace tessiva::extension
