#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/statistics/StatisticsStore.h"
#include "extension/stats/DeduplicationState.h"
#include "extension/stats/PageAges.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// Counts the resources the content blockers blocked and writes them to the shared
// statistics store in batches.
class BlockingStatsReporter {
public:
    virtual ~BlockingStatsReporter() = default;
    // One report of blocked resources on a page by one blocker. Never fails.
    virtual runtime::Task<void> record(int64_t pageKey, std::vector<std::string> urls,
                                       app::SafariBlockerType type) = 0;
    // The page is gone (its tab closed): its deduplication entries are dropped.
    virtual runtime::Task<void> forgetPage(int64_t pageKey) = 0;
};

// An actor: per blocker type the blocks not yet written, and a deduplicated ads total.
// The first report starts a loop on the clock that writes one batch every flush
// interval; a batch is one store transaction, and the counters go down only once it
// has committed. A new statistics reset token in the shared settings discards what has
// not been written. Pages leave the deduplication state when their tab closes, when
// not reported for more than a day, or, beyond `kMaxPages`, the one reported longest ago.
class BlockingStatsReporterImpl final : public BlockingStatsReporter,
                                        public runtime::Actor,
                                        public std::enable_shared_from_this<BlockingStatsReporterImpl> {
public:
    static constexpr double kDefaultFlushInterval = 10.0;
    // Far more pages than anyone has open, so a browser reporting ever new pages cannot
    // grow the host without end.
    static constexpr size_t kMaxPages = 1024;

    static std::shared_ptr<BlockingStatsReporterImpl> make(std::shared_ptr<app::StatisticsStore> statisticsStore,
                                                           std::shared_ptr<app::SharedSettingsStorage> sharedSettings,
                                                           double flushInterval = kDefaultFlushInterval,
                                                           std::shared_ptr<runtime::Clock> clock = runtime::Clock::system(),
                                                           runtime::Executor executor = runtime::poolExecutor());
    // Stops the flush loop; what was not written is lost.
    ~BlockingStatsReporterImpl() override;

    runtime::Task<void> record(int64_t pageKey, std::vector<std::string> urls, app::SafariBlockerType type) override;
    runtime::Task<void> forgetPage(int64_t pageKey) override;

    // What is waiting to be written, for diagnostics and tests.
    struct Pending {
        app::BlockerCounts counters;
        int64_t adsBlockedTotal = 0;
        // Pages with deduplication entries.
        size_t trackedPages = 0;
        // Flushes run since creation (written or not).
        uint64_t flushes = 0;
        bool flushLoopRunning = false;
    };
    runtime::Task<Pending> pending();

    // Runs one flush now, on the actor (the loop does this every interval).
    runtime::Task<void> flushNow();

private:
    BlockingStatsReporterImpl(std::shared_ptr<app::StatisticsStore> statisticsStore,
                              std::shared_ptr<app::SharedSettingsStorage> sharedSettings, double flushInterval,
                              std::shared_ptr<runtime::Clock> clock, runtime::Executor executor);

    static runtime::Task<void> recordOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self, int64_t pageKey,
                                              std::vector<std::string> urls, app::SafariBlockerType type);
    static runtime::Task<void> flushOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self);
    static runtime::Task<void> forgetOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self, int64_t pageKey);
    static runtime::Task<Pending> pendingOnStrand(std::shared_ptr<BlockingStatsReporterImpl> self);
    static runtime::Task<void> flushLoop(std::weak_ptr<BlockingStatsReporterImpl> weak,
                                         std::shared_ptr<runtime::Clock> clock, double interval);
    void ensureFlushTaskRunning();
    void purgeStalePages(double now);
    void removePage(int64_t pageKey);
    void flush();
    std::optional<std::string> readResetToken() const;

    std::shared_ptr<app::StatisticsStore> statisticsStore_;
    std::shared_ptr<app::SharedSettingsStorage> sharedSettings_;
    double flushInterval_;
    std::shared_ptr<runtime::Clock> clock_;
    runtime::Executor executor_;
    app::BlockerCounts counters_;
    int64_t pendingAdsBlockedTotal_ = 0;
    DeduplicationState deduplicationState_;
    PageAges pageAges_;
    std::optional<runtime::TaskHandle> flushTask_;
    std::optional<std::string> lastKnownResetToken_;
    uint64_t flushes_ = 0;
};

}  // namespace tessiva::extension
