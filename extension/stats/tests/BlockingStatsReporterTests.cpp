/*
 * Checks how reported blocks are counted, held in memory and written to the statistics store at
 * each flush. The fixture joins a reporter to a file-backed store in a temporary folder, through a
 * wrapper that can be told to fail. A test records reports, calls tick to drive one flush, then
 * compares what is stored with what is pending. Time moves only when a test advances the clock, so
 * intervals, midnight and day-old pages need no real waiting.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "app/storage/statistics/tests/StatisticsTestSupport.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "extension/stats/BlockingStatsReporter.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/SignallingClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::extension {
namespace {

using app::SafariBlockerType;
using app::StatisticsPeriod;
using namespace app::test_support;
using B = SafariBlockerType;
using namespace std::chrono_literals;

// The real store, made to fail while a test says so.
class SwitchableStore final : public app::StatisticsStore {
public:
    explicit SwitchableStore(std::shared_ptr<app::StatisticsStore> inner) : inner_(std::move(inner)) {}
    // Atomic because the test thread sets it while a flush may read it on another thread.
    std::atomic<bool> failing{false};
    std::atomic<int> batches{0};

    void addCounts(const app::BlockerCounts& counts) override { inner_->addCounts(counts); }
    void addAdsBlockedTotal(int64_t count) override { inner_->addAdsBlockedTotal(count); }
    void addBatch(const app::BlockerCounts& counts, int64_t total) override {
        // Throws before the inner store is touched, so a failed batch writes nothing and batches
        // counts successful writes alone.
        if (failing) throw app::StatisticsStoreError(app::StatisticsStoreError::Kind::operationFailed, "disk I/O error");
        inner_->addBatch(counts, total);
        ++batches;
    }
    int64_t queryStatistics(StatisticsPeriod period, std::optional<SafariBlockerType> type) override {
        return inner_->queryStatistics(period, type);
    }
    int64_t queryAdsBlockedTotal(StatisticsPeriod period) override { return inner_->queryAdsBlockedTotal(period); }
    void resetAll() override { inner_->resetAll(); }

private:
    std::shared_ptr<app::StatisticsStore> inner_;
};

struct Report {
    int64_t page;
    std::vector<std::string> urls;
    SafariBlockerType type;
};

class ReporterTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, and that order matters: the time zone is
    // in force before the clock gets a local time, the folder exists before the suite and the file
    // use its path, and the file exists before the store wraps it.
    ScopedTimeZone zone{"Europe/Berlin"};
    testing::TempDir dir;
    std::shared_ptr<testing::SignallingClock> clock =
        std::make_shared<testing::SignallingClock>(wall(localTime(2026, 5, 12, 15)));
    std::shared_ptr<platform::UserDefaults> suite =
        std::make_shared<platform::UserDefaults>(app::kGroupSuiteName, dir.path() / "group-suite");
    std::shared_ptr<app::SharedSettingsStorageImpl> settings = std::make_shared<app::SharedSettingsStorageImpl>(suite);
    std::shared_ptr<app::SharedStatisticsStoreImpl> file =
        std::make_shared<app::SharedStatisticsStoreImpl>(dir.path() / "group", clock);
    std::shared_ptr<SwitchableStore> store = std::make_shared<SwitchableStore>(file);
    std::shared_ptr<BlockingStatsReporterImpl> reporter;
    // Flush intervals driven so far on the current clock. tick works out the expected number of
    // sleeps from it, so a test that puts in a new clock after a tick must set it back to 0.
    size_t ticks = 0;

    void SetUp() override { reporter = make(); }

    // Uses the fixture's store, settings and clock as they are now; a test that replaces one of
    // them must call this again.
    std::shared_ptr<BlockingStatsReporterImpl> make(double interval = 10.0) {
        return BlockingStatsReporterImpl::make(store, settings, interval, clock);
    }
    void record(const Report& report) {
        // Blocks until the report is counted, so the next line of a test already sees it as
        // pending.
        runtime::blockOn(runtime::poolExecutor(), reporter->record(report.page, report.urls, report.type));
    }
    // One flush interval: the loop wakes, flushes and arms its next sleep.
    void tick() {
        // The sleep must be armed before time moves, or the advance would not wake the loop. The
        // second wait returns once the next sleep is armed, which shows that the flush is over.
        // The first tick thus waits for 1 sleep, advances 10 seconds and waits for 2. A report
        // must come first, as no sleep is scheduled without one.
        clock->waitForScheduled(ticks + 1);
        clock->advance(10s);
        clock->waitForScheduled(ticks + 2);
        ++ticks;
    }
    BlockingStatsReporterImpl::Pending pending() {
        return runtime::blockOn(runtime::poolExecutor(), reporter->pending());
    }
    int64_t stored(std::optional<SafariBlockerType> type) { return file->queryStatistics(StatisticsPeriod::all, type); }
    int64_t storedAds() { return file->queryAdsBlockedTotal(StatisticsPeriod::all); }
};

TEST_F(ReporterTest, CategoriesCountEveryBlockAndTheAdsTotalCountsEachAddressOncePerBlocker) {
    struct Case {
        const char* name;
        std::vector<Report> reports;
        std::map<SafariBlockerType, int64_t> categories;
        int64_t ads;
    };
    // The expected ads figure for an address on a page is the highest count any single blocker
    // other than privacy reached. In "second blocker overtakes", general reports it once and
    // security twice: the first security block only draws level, the second goes ahead, and the
    // total is 2 although the categories add up to 3.
    const std::vector<Case> cases = {
        {"two blockers, one address", {{1, {"a"}, B::general}, {1, {"a"}, B::socialWidgetsAndAnnoyances}},
         {{B::general, 1}, {B::socialWidgetsAndAnnoyances, 1}}, 1},
        {"one blocker twice", {{1, {"a"}, B::general}, {1, {"a"}, B::general}}, {{B::general, 2}}, 2},
        {"second blocker overtakes", {{1, {"a"}, B::general}, {1, {"a", "a"}, B::security}},
         {{B::general, 1}, {B::security, 2}}, 2},
        {"privacy only", {{1, {"t1", "t2", "t3"}, B::privacy}}, {{B::privacy, 3}}, 0},
        {"same address, two pages", {{1, {"a"}, B::general}, {2, {"a"}, B::general}}, {{B::general, 2}}, 2},
        {"privacy does not hide an ad", {{1, {"a"}, B::privacy}, {1, {"a"}, B::general}},
         {{B::privacy, 1}, {B::general, 1}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file->resetAll();
        // A fresh clock has scheduled no sleeps, so ticks returns to 0 with it, and the new
        // reporter brings no deduplication state from the previous case.
        clock = std::make_shared<testing::SignallingClock>(clock->wallNow());
        ticks = 0;
        reporter = make();
        for (const auto& report : c.reports) record(report);
        tick();
        // Goes through all the types, so a block booked under a type the case does not name also
        // fails.
        for (auto type : app::allSafariBlockerTypes()) {
            const auto expected = c.categories.count(type) ? c.categories.at(type) : 0;
            EXPECT_EQ(stored(type), expected) << rawValue(type);
        }
        EXPECT_EQ(storedAds(), c.ads);
        EXPECT_TRUE(pending().counters.empty());
        EXPECT_EQ(pending().adsBlockedTotal, 0);
    }
}

TEST_F(ReporterTest, NothingIsStartedOrWrittenWithoutAReport) {
    EXPECT_FALSE(pending().flushLoopRunning);
    EXPECT_EQ(clock->scheduledCount(), 0u);
    EXPECT_EQ(store->batches, 0);
}

TEST_F(ReporterTest, ANewResetTokenDiscardsWhatWasNotWritten) {
    testing::ScopedLogCapture capture;
    record({1, {"a", "b"}, B::general});
    tick();
    EXPECT_EQ(stored(B::general), 2);

    // This report is still pending when the token changes, so the next flush must drop it instead
    // of adding it to the 2 already stored.
    record({1, {"c"}, B::general});
    suite->set(app::kStatisticsResetTokenKey, "TOKEN-2");
    tick();
    EXPECT_TRUE(capture.contains("Statistics reset detected (token changed). Discarding stale in-memory counters."));
    EXPECT_EQ(stored(B::general), 2) << "the report before the reset is gone";
    EXPECT_TRUE(pending().counters.empty());
    EXPECT_EQ(pending().trackedPages, 0u);

    // The deduplication state went with it: the same address counts as an ad again.
    record({1, {"a"}, B::general});
    tick();
    EXPECT_EQ(stored(B::general), 3);
    EXPECT_EQ(storedAds(), 3);
}

// The token is not set in this test, so both flushes find it absent, and the missing value must
// not be taken for a change.
TEST_F(ReporterTest, AnAbsentTokenThatStaysAbsentIsNoReset) {
    testing::ScopedLogCapture capture;
    record({1, {"a"}, B::general});
    tick();
    tick();
    EXPECT_FALSE(capture.contains("Statistics reset detected"));
    EXPECT_EQ(stored(B::general), 1);
}

TEST_F(ReporterTest, AFailingStoreKeepsTheCountsAndWritesThemInOneBatchLater) {
    testing::ScopedLogCapture capture;
    store->failing = true;
    record({1, {"a"}, B::general});
    tick();
    // The failed flush left one general block pending. These two reports make it two general and
    // one privacy, 3 blocks of 2 types. The ads total is 2, since the privacy block adds none and
    // the same address on another page counts separately.
    record({1, {"t"}, B::privacy});
    record({2, {"a"}, B::general});
    tick();
    EXPECT_TRUE(capture.contains("BlockingStatsReporter: starting flush task with 10.0s interval"));
    EXPECT_TRUE(capture.contains("Flushing statistics: 2 type(s), 3 total blocks, 2 ads-blocked"));
    EXPECT_TRUE(capture.contains(
        "Failed to write statistics batch to shared store: disk I/O error. Counters will accumulate."));
    EXPECT_EQ(pending().counters, (app::BlockerCounts{{B::general, 2}, {B::privacy, 1}}));
    EXPECT_EQ(pending().adsBlockedTotal, 2);
    // Neither failed attempt may leave part of a batch in the file.
    EXPECT_EQ(stored(std::nullopt), 0);

    store->failing = false;
    tick();
    // The two failed attempts did not raise the count, so 1 means that all the kept counts went
    // out together.
    EXPECT_EQ(store->batches, 1);
    EXPECT_EQ(stored(B::general), 2);
    EXPECT_EQ(stored(B::privacy), 1);
    EXPECT_EQ(storedAds(), 2) << "counted once, not once per attempt";
    EXPECT_TRUE(capture.contains("Statistics batch written to shared store successfully, counters reset"));
    tick();
    EXPECT_EQ(store->batches, 1) << "nothing left to write";
}

TEST_F(ReporterTest, AMainApplicationResetInAnotherProcessDropsStoredAndPendingCounts) {
    record({1, {"a", "b"}, B::general});
    tick();
    EXPECT_EQ(stored(B::general), 2);
    // Stays pending while the other process resets, so the test covers both the 2 stored blocks
    // and this one in memory.
    record({1, {"c"}, B::general});

    const pid_t pid = ::fork();
    if (pid == 0) {
        std::string program = STATISTICS_RESETTER;
        std::string group = (dir.path() / "group").string();
        std::string suiteFolder = (dir.path() / "group-suite").string();
        // The helper gets the statistics folder and the settings folder, the same two this
        // fixture's file and suite use.
        char* argv[] = {program.data(), group.data(), suiteFolder.data(), nullptr};
        ::execv(program.c_str(), argv);
        ::_exit(127);
    }
    int status = 0;
    // Waits for the helper to end, so the reset is complete before the next flush.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A failed execv exits with 127, so a helper that cannot start is caught here and not as a
    // puzzling count further down.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    tick();
    EXPECT_EQ(stored(std::nullopt), 0);
    EXPECT_EQ(storedAds(), 0);
    record({1, {"d"}, B::general});
    tick();
    EXPECT_EQ(stored(B::general), 1) << "counting goes on after the reset";
    EXPECT_EQ(storedAds(), 1);
}

TEST_F(ReporterTest, TheFirstWriteAfterMidnightGoesToTheNewDay) {
    // Starts at 23:59:55 on the 12th. The tick adds 10 seconds, so the flush happens at 00:00:05
    // on the 13th, and the block counts for the day it is written, not the day it was reported.
    clock = std::make_shared<testing::SignallingClock>(wall(localTime(2026, 5, 12, 23, 59) + 55));
    // The file has to share the new clock, because the day queries below depend on what it takes
    // for today. The store and the reporter are rebuilt in turn, as they hold the earlier objects.
    file = std::make_shared<app::SharedStatisticsStoreImpl>(dir.path() / "group", clock);
    store = std::make_shared<SwitchableStore>(file);
    reporter = make();
    record({1, {"a"}, B::general});
    tick();
    EXPECT_EQ(file->queryStatistics(StatisticsPeriod::day, B::general), 1);
    EXPECT_EQ(file->queryAdsBlockedTotal(StatisticsPeriod::day), 1) << "today is the 13th now";
}

TEST_F(ReporterTest, APageUnreportedForMoreThanADayLeavesTheDeduplicationState) {
    reporter = make(1e9);  // no flush during the test
    record({1, {"a"}, B::general});
    // Page 1 is now exactly 86400 seconds old and survives the next report. One more second makes
    // it 86401, so the report for page 3 removes it and leaves pages 2 and 3.
    clock->advance(86400s);
    record({2, {"b"}, B::general});
    EXPECT_EQ(pending().trackedPages, 2u) << "exactly a day old stays";
    clock->advance(1s);
    record({3, {"c"}, B::general});
    EXPECT_EQ(pending().trackedPages, 2u) << "page 1 is gone";
    // A different blocker is used on purpose: it adds an ad only if the page's earlier block was
    // forgotten. The three ads so far become 4 here, while the same check on page 2 adds nothing.
    record({1, {"a"}, B::security});
    EXPECT_EQ(pending().adsBlockedTotal, 4) << "a forgotten page counts its address afresh";
    record({2, {"b"}, B::security});
    EXPECT_EQ(pending().adsBlockedTotal, 4) << "a live page still deduplicates";
}

TEST_F(ReporterTest, AClosedPageLeavesTheDeduplicationState) {
    reporter = make(1e9);  // no flush during the test
    record({1, {"a"}, B::general});
    record({2, {"b"}, B::general});
    // Drops the state of page 1 alone; its ad is already in the pending total, which stays at 2.
    runtime::blockOn(runtime::poolExecutor(), reporter->forgetPage(1));
    EXPECT_EQ(pending().trackedPages, 1u);
    EXPECT_EQ(pending().adsBlockedTotal, 2) << "what was counted stays counted";
}

// However many pages a browser reports, the deduplication state keeps the most recent.
TEST_F(ReporterTest, PagesBeyondTheLimitForgetTheOldest) {
    reporter = make(1e9);
    // Fifty pages over the limit, so pages 1 to 50 are the ones to be forgotten. The clock moves a
    // second after each report, which gives every page its own time and leaves no doubt which is
    // oldest.
    const int64_t total = BlockingStatsReporterImpl::kMaxPages + 50;
    for (int64_t page = 1; page <= total; ++page) {
        record({page, {"https://ads.example/x"}, B::general});
        clock->advance(1s);
    }
    EXPECT_EQ(pending().trackedPages, BlockingStatsReporterImpl::kMaxPages);
    // Security repeats an address general has already counted on the newest page, so the total
    // stays. The same report for page 1 adds one, because its state is gone.
    record({total, {"https://ads.example/x"}, B::security});
    EXPECT_EQ(pending().adsBlockedTotal, total) << "a kept page still deduplicates";
    record({1, {"https://ads.example/x"}, B::security});
    EXPECT_EQ(pending().adsBlockedTotal, total + 1) << "the oldest page was forgotten";
}

}  // namespace
}  // namespace tessiva::extension
