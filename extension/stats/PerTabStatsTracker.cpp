/*
 * Counts the ads and trackers blocked on each page and answers for the active page of a window.
 * The public coroutines wrap their work in a closure that owns a pointer to the tracker, pass it
 * to isolated and await it; the matching OnStrand function does the work. Counts, deduplication
 * states and update times live in three containers under the same page key, so a page must leave
 * all three together. Other calls may run while an OnStrand function waits for the browser, so map
 * entries are looked up after a wait or copied before it.
 */
#include "extension/stats/PerTabStatsTracker.h"

#include <chrono>

namespace tessiva::extension {

std::shared_ptr<PerTabStatsTracker> PerTabStatsTracker::make(std::shared_ptr<BrowserPages> pages,
                                                             std::shared_ptr<runtime::Clock> clock,
                                                             runtime::Executor executor) {
    return std::shared_ptr<PerTabStatsTracker>(
        new PerTabStatsTracker(std::move(pages), std::move(clock), std::move(executor)));
}

PerTabStatsTracker::PerTabStatsTracker(std::shared_ptr<BrowserPages> pages, std::shared_ptr<runtime::Clock> clock,
                                       runtime::Executor executor)
    : runtime::Actor(executor), pages_(std::move(pages)), clock_(std::move(clock)) {}

double PerTabStatsTracker::now() const {
    // Fractional seconds, the unit PageAges compares with its maximum age.
    return std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
}

// Builds a value without storing it, which lets activeOnStrand answer for an unknown page and
// leave the maps as they were.
TabStats PerTabStatsTracker::zero(std::string url) const { return TabStats{0, 0, std::move(url), now()}; }

// Only a new page raises the size: the 1025th makes it 1025, and the loop removes the page with
// the earliest time to return to 1024. An update of a known page removes no other.
void PerTabStatsTracker::store(int64_t pageKey, TabStats stats) {
    pageAges_.touch(pageKey, stats.lastTimeUpdated);
    tabData_[pageKey] = std::move(stats);
    while (pageAges_.size() > kMaxPages) removePage(*pageAges_.oldest());
}

// Erasing an absent key does nothing, so an unknown page is accepted here.
void PerTabStatsTracker::removePage(int64_t pageKey) {
    tabData_.erase(pageKey);
    deduplicationStates_.erase(pageKey);
    pageAges_.remove(pageKey);
}

runtime::Task<void> PerTabStatsTracker::record(int64_t pageKey, std::vector<std::string> urls,
                                               app::SafariBlockerType type, std::shared_ptr<SafariPage> page) {
    auto self = shared_from_this();
    // The closure is mutable because it moves the addresses and the page out, so it is good for
    // one call.
    std::function<runtime::Task<void>()> body = [self, pageKey, urls = std::move(urls), type, page]() mutable {
        return recordOnStrand(self, pageKey, std::move(urls), type, std::move(page));
    };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> PerTabStatsTracker::recordOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey,
                                                       std::vector<std::string> urls, app::SafariBlockerType type,
                                                       std::shared_ptr<SafariPage> page) {
    // A missing page and a page without an address both give the empty address, so successive
    // reports of that kind add up in one entry.
    std::optional<std::string> url;
    if (page) url = co_await self->pages_->pageUrl(page);
    const std::string current = url.value_or(std::string());

    // Read only after the wait: a reset or report handled meanwhile counts.
    int64_t ads = 0;
    int64_t trackers = 0;
    auto found = self->tabData_.find(pageKey);
    if (found != self->tabData_.end() && found->second.url == current) {
        ads = found->second.adsBlocked;
        trackers = found->second.trackersBlocked;
    } else {
        // A new page or another address: counting starts again.
        self->deduplicationStates_[pageKey] = DeduplicationState();
    }
    // Trackers are not deduplicated: three addresses reported twice add six.
    if (type == app::SafariBlockerType::privacy) {
        trackers += static_cast<int64_t>(urls.size());
    } else {
        // An address raises the ads count only when registerBlock accepts it, so one already
        // counted for this page through another blocker may add nothing.
        DeduplicationState& dedup = self->deduplicationStates_[pageKey];
        for (const auto& blocked : urls) {
            if (dedup.registerBlock(pageKey, blocked, type)) ++ads;
        }
    }
    // Replaces the entry with the new totals and renews its age, even when the report held no
    // addresses.
    self->store(pageKey, TabStats{ads, trackers, current, self->now()});
}

runtime::Task<TabStats> PerTabStatsTracker::activePageStats(std::shared_ptr<SafariWindow> window) {
    auto self = shared_from_this();
    std::function<runtime::Task<TabStats>()> body = [self, window]() { return activeOnStrand(self, window); };
    co_return co_await isolated<TabStats>(std::move(body));
}

runtime::Task<TabStats> PerTabStatsTracker::activeOnStrand(std::shared_ptr<PerTabStatsTracker> self,
                                                           std::shared_ptr<SafariWindow> window) {
    std::shared_ptr<SafariPage> page;
    // Without a window the page stays null, and the answer is zero counts with an empty address.
    if (window) page = co_await self->pages_->activePage(window);
    if (!page) co_return self->zero({});
    auto found = self->tabData_.find(self->pages_->pageKey(*page));
    // A copy taken before the next wait.
    TabStats entry = found != self->tabData_.end() ? found->second : self->zero({});
    // An unknown page has an entry with an empty address, so any real address differs from it and
    // comes back with zero counts. If the browser gives no address, the stored counts are returned
    // as they are.
    auto url = co_await self->pages_->pageUrl(page);
    // The page has moved on since its last report.
    if (url && !url->empty() && *url != entry.url) co_return self->zero(*url);
    co_return entry;
}

runtime::Task<void> PerTabStatsTracker::resetPage(int64_t pageKey, std::optional<std::string> url) {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self, pageKey, url]() { return resetOnStrand(self, pageKey, url); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> PerTabStatsTracker::resetOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey,
                                                      std::optional<std::string> url) {
    // The zero entry counts as an update, so the page's day starts again. With no address given,
    // the next report that has one finds a mismatch and starts from zero once more.
    self->store(pageKey, self->zero(url.value_or(std::string())));
    self->deduplicationStates_[pageKey] = DeduplicationState();
    co_return;
}

runtime::Task<void> PerTabStatsTracker::purgeStaleEntries() {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self]() { return purgeOnStrand(self); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> PerTabStatsTracker::purgeOnStrand(std::shared_ptr<PerTabStatsTracker> self) {
    // takeStale has already taken these pages out of pageAges_, so just the other two maps are
    // left to clear. A page aged 86400 seconds stays; one aged 86401 goes.
    for (int64_t page : self->pageAges_.takeStale(self->now())) {
        self->tabData_.erase(page);
        self->deduplicationStates_.erase(page);
    }
    co_return;
}

runtime::Task<void> PerTabStatsTracker::forgetPage(int64_t pageKey) {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self, pageKey]() { return forgetOnStrand(self, pageKey); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> PerTabStatsTracker::forgetOnStrand(std::shared_ptr<PerTabStatsTracker> self, int64_t pageKey) {
    self->removePage(pageKey);
    co_return;
}

runtime::Task<std::optional<TabStats>> PerTabStatsTracker::stats(int64_t pageKey) {
    auto self = shared_from_this();
    std::function<runtime::Task<std::optional<TabStats>>()> body = [self, pageKey]() {
        return statsOnStrand(self, pageKey);
    };
    co_return co_await isolated<std::optional<TabStats>>(std::move(body));
}

runtime::Task<std::optional<TabStats>> PerTabStatsTracker::statsOnStrand(std::shared_ptr<PerTabStatsTracker> self,
                                                                         int64_t pageKey) {
    auto found = self->tabData_.find(pageKey);
    // A page that was reset has an entry and returns zeros; nullopt means that no entry is held.
    if (found == self->tabData_.end()) co_return std::nullopt;
    co_return found->second;
}

}  // namespace tessiva::extension
