/*
 * Adds up blocked resources in memory and moves them to the shared statistics store in batches.
 * Public calls hop onto the actor through isolated() and run a static coroutine there, which is
 * what keeps the counters, deduplication state and page ages consistent. The first report starts a
 * loop that sleeps, then flushes. A flush compares the reset token first, then writes a snapshot
 * and subtracts it once the write has succeeded.
 */
#include "extension/stats/BlockingStatsReporter.h"

#include <asio/system_error.hpp>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::extension {

namespace {

// A number of seconds as a decimal with at least one digit after the point ("10.0").
std::string decimalSeconds(double seconds) {
    std::string text = fmt::format("{}", seconds);
    // A whole number can format without a point, so "10" becomes "10.0"; text with a point, an
    // exponent (1e+20) or the letters of inf and nan stays as it is.
    if (text.find_first_of(".eni") == std::string::npos) text += ".0";
    return text;
}

double secondsSince1970(const runtime::Clock& clock) {
    return std::chrono::duration<double>(clock.wallNow().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<BlockingStatsReporterImpl> BlockingStatsReporterImpl::make(
    std::shared_ptr<app::StatisticsStore> statisticsStore, std::shared_ptr<app::SharedSettingsStorage> sharedSettings,
    double flushInterval, std::shared_ptr<runtime::Clock> clock, runtime::Executor executor) {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<BlockingStatsReporterImpl>(new BlockingStatsReporterImpl(
        std::move(statisticsStore), std::move(sharedSettings), flushInterval, std::move(clock), std::move(executor)));
}

BlockingStatsReporterImpl::BlockingStatsReporterImpl(std::shared_ptr<app::StatisticsStore> statisticsStore,
                                                     std::shared_ptr<app::SharedSettingsStorage> sharedSettings,
                                                     double flushInterval, std::shared_ptr<runtime::Clock> clock,
                                                     runtime::Executor executor)
    : runtime::Actor(executor),
      statisticsStore_(std::move(statisticsStore)),
      sharedSettings_(std::move(sharedSettings)),
      flushInterval_(flushInterval),
      clock_(std::move(clock)),
      executor_(std::move(executor)) {
    // The token found at creation is the baseline: only a later change counts as a reset,
    // including a first token appearing where there was none.
    lastKnownResetToken_ = readResetToken();
}

BlockingStatsReporterImpl::~BlockingStatsReporterImpl() {
    if (flushTask_) flushTask_->cancel();
}

std::optional<std::string> BlockingStatsReporterImpl::readResetToken() const {
    auto value = sharedSettings_->sharedUserDefaults().object(app::kStatisticsResetTokenKey);
    if (!value) return std::nullopt;
    if (const auto* text = value->get<std::string>()) return *text;
    return std::nullopt;
}

runtime::Task<void> BlockingStatsReporterImpl::record(int64_t pageKey, std::vector<std::string> urls,
                                                      app::SafariBlockerType type) {
    auto self = shared_from_this();
    // The lambda is no coroutine itself: it hands its captures by value to a static coroutine,
    // whose frame then owns them and keeps the reporter alive while it runs.
    std::function<runtime::Task<void>()> body = [self, pageKey, urls = std::move(urls), type]() mutable {
        return recordOnStrand(self, pageKey, std::move(urls), type);
    };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> BlockingStatsReporterImpl::recordOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self,
                                                              int64_t pageKey, std::vector<std::string> urls,
                                                              app::SafariBlockerType type) {
    self->ensureFlushTaskRunning();
    const double now = secondsSince1970(*self->clock_);
    // Stale pages go before the new blocks are registered, so a page reported again after going
    // stale starts with fresh deduplication counts.
    self->purgeStalePages(now);
    // Every address counts here, repeats and privacy blocks included; deduplication affects only
    // the ads total below.
    self->counters_[type] += static_cast<int64_t>(urls.size());
    for (const auto& url : urls) {
        if (self->deduplicationState_.registerBlock(pageKey, url, type)) ++self->pendingAdsBlockedTotal_;
    }
    // Privacy blocks leave no deduplication entry, so they do not keep a page alive.
    if (self->deduplicationState_.hasPage(pageKey)) self->pageAges_.touch(pageKey, now);
    while (self->pageAges_.size() > kMaxPages) self->removePage(*self->pageAges_.oldest());
    co_return;
}

runtime::Task<void> BlockingStatsReporterImpl::forgetPage(int64_t pageKey) {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self, pageKey]() { return forgetOnStrand(self, pageKey); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> BlockingStatsReporterImpl::forgetOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self,
                                                              int64_t pageKey) {
    // Blocks already counted for the page stay pending and are still written.
    self->removePage(pageKey);
    co_return;
}

void BlockingStatsReporterImpl::purgeStalePages(double now) {
    for (int64_t page : pageAges_.takeStale(now)) deduplicationState_.removePage(page);
}

void BlockingStatsReporterImpl::removePage(int64_t pageKey) {
    deduplicationState_.removePage(pageKey);
    pageAges_.remove(pageKey);
}

void BlockingStatsReporterImpl::ensureFlushTaskRunning() {
    // Called on the actor, so two early reports cannot start two loops. Starting here rather than
    // in the constructor matters because weak_from_this() is empty until a shared_ptr owns the
    // object.
    if (flushTask_) return;
    LogDebug(fmt::format("BlockingStatsReporter: starting flush task with {}s interval", decimalSeconds(flushInterval_)));
    flushTask_ = runtime::spawn(executor_, flushLoop(weak_from_this(), clock_, flushInterval_));
}

runtime::Task<void> BlockingStatsReporterImpl::flushLoop(std::weak_ptr<BlockingStatsReporterImpl> weak,
                                                         std::shared_ptr<runtime::Clock> clock, double interval) {
    const auto delay =
        std::chrono::duration_cast<runtime::Clock::Duration>(std::chrono::duration<double>(interval));
    for (;;) {
        if (co_await runtime::isCancelled()) co_return;
        try {
            co_await runtime::sleep(*clock, delay);
        } catch (const asio::system_error&) {
            // An interrupted sleep is no error; the check below ends a cancelled loop.
        }
        if (co_await runtime::isCancelled()) co_return;
        // This strong reference is released before the next sleep, so the loop does not keep an
        // otherwise unused reporter alive.
        auto self = weak.lock();
        if (!self) co_return;
        co_await self->flushNow();
    }
}

runtime::Task<void> BlockingStatsReporterImpl::flushNow() {
    auto self = shared_from_this();
    std::function<runtime::Task<void>()> body = [self]() -> runtime::Task<void> { return flushOnStrand(self); };
    co_await isolated<void>(std::move(body));
}

runtime::Task<void> BlockingStatsReporterImpl::flushOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self) {
    self->flush();
    co_return;
}

void BlockingStatsReporterImpl::flush() {
    ++flushes_;
    // Checked before the empty test, so a reset clears the deduplication state even when no
    // counters are waiting. This flush then writes nothing.
    auto token = readResetToken();
    if (token != lastKnownResetToken_) {
        LogInfo("Statistics reset detected (token changed). Discarding stale in-memory counters.");
        counters_.clear();
        pendingAdsBlockedTotal_ = 0;
        deduplicationState_ = DeduplicationState();
        pageAges_ = PageAges();
        lastKnownResetToken_ = std::move(token);
        return;
    }
    if (counters_.empty()) return;

    const app::BlockerCounts snapshot = counters_;
    const int64_t adsSnapshot = pendingAdsBlockedTotal_;
    int64_t sum = 0;
    for (const auto& entry : snapshot) sum += entry.second;
    LogDebug(fmt::format("Flushing statistics: {} type(s), {} total blocks, {} ads-blocked", snapshot.size(), sum,
                         adsSnapshot));
    try {
        // One transaction: either the whole batch is stored or nothing is.
        statisticsStore_->addBatch(snapshot, adsSnapshot);
    } catch (const std::exception& e) {
        LogError(fmt::format("Failed to write statistics batch to shared store: {}. Counters will accumulate.",
                             e.what()));
        // Nothing has been subtracted yet, so 7 unwritten blocks and 3 new ones go out as 10 with
        // the next successful flush.
        return;
    }
    // The snapshot's keys come from counters_ and nothing suspends in between, so find() succeeds.
    // Entries at zero are erased to let the empty test skip the next write: 5 pending less 5
    // written leaves no entry.
    for (const auto& entry : snapshot) {
        auto found = counters_.find(entry.first);
        found->second -= entry.second;
        if (found->second == 0) counters_.erase(found);
    }
    pendingAdsBlockedTotal_ -= adsSnapshot;
    LogDebug("Statistics batch written to shared store successfully, counters reset");
}

runtime::Task<BlockingStatsReporterImpl::Pending> BlockingStatsReporterImpl::pending() {
    auto self = shared_from_this();
    std::function<runtime::Task<Pending>()> body = [self]() { return pendingOnStrand(self); };
    co_return co_await isolated<Pending>(std::move(body));
}

runtime::Task<BlockingStatsReporterImpl::Pending> BlockingStatsReporterImpl::pendingOnStrand(
    std::shared_ptr<BlockingStatsReporterImpl> self) {
    // The values must follow the field order of Pending; copying them on the actor makes them
    // belong to one moment.
    co_return Pending{self->counters_, self->pendingAdsBlockedTotal_, self->deduplicationState_.pageCount(),
                      self->flushes_, self->flushTask_.has_value()};
}

}  // namespace tessiva::extension
