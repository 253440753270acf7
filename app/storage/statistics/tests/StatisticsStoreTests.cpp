/*
 * Exercises the SQLite-backed statistics store through real files: period sums, row handling,
 * rollback, concurrent writers and failures on opening. The tests share a fixture with a fixed
 * zone, a temporary folder and a clock moved by hand, so the day a count falls on is known
 * exactly. Many open the store more than once on the same folder, as separate programs would.
 * Others go around the store with their own SqliteDatabase, to count rows or to hold a lock.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "app/storage/statistics/SqliteDatabase.h"
#include "app/storage/statistics/StatisticsStore.h"
#include "StatisticsTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using tessiva::runtime::ManualClock;
using tessiva::testing::ScopedLogCapture;
using tessiva::testing::TempDir;
using B = SafariBlockerType;

namespace {

struct StatisticsStoreTest : ::testing::Test {
    // Has to stay ahead of clock, whose initializer calls localTime and so needs the zone already
    // in place.
    ScopedTimeZone zone{"Europe/Berlin"};
    TempDir dir;
    // Noon keeps 24-hour steps on successive dates: after the spring change the clock reads 13:00,
    // still well inside the day.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(wall(localTime(2026, 3, 24, 12)));

    // Each call makes a new store on the same file and clock. A result that isn't kept is
    // destroyed at the end of its statement, which closes that store again.
    std::unique_ptr<SharedStatisticsStoreImpl> open() {
        return std::make_unique<SharedStatisticsStoreImpl>(dir.path(), clock);
    }
    // Spelled out here so that a test can put something at this path before any store has been
    // created.
    std::filesystem::path storePath() const {
        return dir.path() / "Library/Application Support/com.brakvel.safari.Brakvel/Statistics/BlockingStatistics.sqlite";
    }
    // Counts every row, daily totals included, over a connection of its own, so it sees what was
    // committed and not what a store might hold in memory.
    int64_t rowCount() {
        SqliteDatabase db(storePath(), 1000);
        auto q = db.prepare("SELECT COUNT(*) FROM DailyBlockCount");
        q.step();
        return q.columnInt64(0);
    }
};

}  // namespace

TEST_F(StatisticsStoreTest, PeriodsCountLocalDaysAcrossTheSpringChange) {
    auto store = open();
    // Day i (2026-03-24 + i) blocks 2^i general requests; 2026-03-29 has 23 hours.
    for (int i = 0; i < 9; ++i) {
        // Skipped for i = 0, so the first count lands on the fixture's start day and the ninth on
        // 2026-04-01.
        if (i) clock->advance(std::chrono::hours(24));
        // Powers of two give each set of days a different sum, so a wrong total tells exactly
        // which days were taken in or left out.
        store->addCounts({{B::general, int64_t(1) << i}});
    }
    // Now on the last day, 2026-04-01.
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::general), 256);
    // Days 2 to 8, 2026-03-26 to 2026-04-01, make 508. Day 1 would add 2 and is already outside
    // the week.
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::week, std::nullopt), 256 + 128 + 64 + 32 + 16 + 8 + 4);
    // All nine days lie within the last 30: 2^9 - 1 = 511.
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::month, std::nullopt), 511);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::year, B::general), 511);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, B::general), 511);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, B::privacy), 0);
    EXPECT_EQ(rowCount(), 9) << "one row per day and type";
}

TEST_F(StatisticsStoreTest, DailyTotalIsKeptApartFromBlockerSums) {
    auto store = open();
    store->addAdsBlockedTotal(1000);
    store->addCounts({{B::privacy, 5}, {B::general, 3}, {B::advanced, 1}});
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, std::nullopt), 9);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, B::privacy), 5);
    EXPECT_EQ(store->queryAdsBlockedTotal(StatisticsPeriod::day), 1000);
    store->addAdsBlockedTotal(-10);  // the total takes what it is given
    EXPECT_EQ(store->queryAdsBlockedTotal(StatisticsPeriod::week), 990);
}

TEST_F(StatisticsStoreTest, RepeatedAddsUpdateOneRowAndNonPositiveEntriesWriteNothing) {
    // Captures from debug level up and starts before the store opens, so the per-row messages
    // checked below aren't filtered out.
    ScopedLogCapture capture(tessiva::LogLevel::debug);
    auto store = open();
    store->addCounts({{B::general, 0}, {B::privacy, -4}});
    EXPECT_EQ(rowCount(), 0);
    store->addCounts({{B::security, 2}});
    store->addCounts({{B::security, 3}});
    EXPECT_EQ(rowCount(), 1);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::security), 5);
    // A row's day is local midnight, logged in UTC: 2026-03-24 00:00 in Berlin is 23:00 of the day
    // before, one hour behind in winter.
    EXPECT_TRUE(capture.contains("Created stats for security on 2026-03-23 23:00:00 +0000: 2"));
    EXPECT_TRUE(capture.contains("Updated stats for security on 2026-03-23 23:00:00 +0000: 2 + 3 = 5"));
    EXPECT_TRUE(capture.contains("Query stats for period=day, security: 1 records, total: 5"));
}

TEST_F(StatisticsStoreTest, ResetClearsEverythingAndTheNextAddStartsFresh) {
    auto store = open();
    store->addCounts({{B::general, 4}});
    store->addAdsBlockedTotal(4);
    store->resetAll();
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, std::nullopt), 0);
    EXPECT_EQ(store->queryAdsBlockedTotal(StatisticsPeriod::all), 0);
    store->addCounts({{B::general, 1}});
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, std::nullopt), 1);
    // Reset deletes rows instead of setting them to zero; a zeroed total row would make this 2.
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(StatisticsStoreTest, CountsSurviveReopening) {
    open()->addCounts({{B::custom, 7}});
    EXPECT_EQ(open()->queryStatistics(StatisticsPeriod::day, B::custom), 7);
}

TEST_F(StatisticsStoreTest, TwoWriterProcessesLeaveNoDuplicateRows) {
    // The store is closed again before the forks, so no SQLite connection is carried into a child
    // process, which SQLite forbids.
    open();  // creates the file, as the first program to start does
    auto start = [&] {
        pid_t pid = ::fork();
        // The child does nothing but replace itself with the writer program. It inherits TZ
        // through the environment, so its day begins at the same midnight as the test's. If execv
        // fails, _exit leaves with 127 without running the test program's exit handlers.
        if (pid == 0) {
            std::string program = STATISTICS_WRITER;
            std::string group = dir.path().string();
            // The same moment as the fixture's clock, which puts both writers and the queries
            // below on one day and makes the writers compete for the same rows.
            std::string when = std::to_string(localTime(2026, 3, 24, 12));
            std::string rounds = "150";
            char* argv[] = {program.data(), group.data(), when.data(), rounds.data(), nullptr};
            ::execv(program.c_str(), argv);
            ::_exit(127);
        }
        return pid;
    };
    pid_t a = start();
    pid_t b = start();
    auto store = open();
    // Reads while the writers are at work: a query must neither throw nor see counts of a type
    // nobody adds.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, B::security), 0);
    for (pid_t pid : {a, b}) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The writer returns 1 when the store throws, so a lock wait that ran out in either
        // process fails the test here.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(rowCount(), 3);
    // 2 writers * 150 rounds * 1 = 300, and twice that for privacy. A lost update would leave
    // less.
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::general), 300);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::privacy), 600);
    EXPECT_EQ(store->queryAdsBlockedTotal(StatisticsPeriod::day), 300);
}

TEST_F(StatisticsStoreTest, ACorruptFileIsReplacedByAnEmptyStore) {
    open()->addCounts({{B::general, 5}});
    // Replaces the whole file, header included, with bytes that SQLite can't take for a database.
    tessiva::testing::writeFile(storePath(), std::string(8192, 'x'));
    // A write-ahead log left beside the file could still hold valid pages. If there is none,
    // remove just returns false.
    std::filesystem::remove(storePath().string() + "-wal");
    ScopedLogCapture capture;
    auto store = open();
    EXPECT_TRUE(capture.contains("Shared statistics store corrupted at " + storePath().string() +
                                 ". All accumulated statistics data will be lost. Original error: "));
    EXPECT_TRUE(capture.contains("Destroyed corrupted shared persistent store"));
    EXPECT_TRUE(capture.contains("Fresh SharedStatisticsStore created at " + storePath().string()));
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, std::nullopt), 0);
    store->addCounts({{B::general, 1}});
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::all, std::nullopt), 1);
}

TEST_F(StatisticsStoreTest, AStoreThatCannotBeOpenedIsReportedAndNotDeleted) {
    ScopedLogCapture capture;
    std::filesystem::create_directories(storePath());
    // Makes the folder non-empty, so its survival shows that recovery didn't wipe the path.
    tessiva::testing::writeFile(storePath() / "keep", "x");
    try {
        open();
        FAIL() << "opening a folder as the store must fail";
    } catch (const StatisticsStoreError& e) {
        // Recovery deletes data, so it is kept for damaged content; other load failures have to
        // reach the caller.
        EXPECT_EQ(e.kind(), StatisticsStoreError::Kind::failedToLoadStore);
    }
    EXPECT_TRUE(std::filesystem::exists(storePath() / "keep"));
    EXPECT_FALSE(capture.contains("corrupted"));
}

TEST_F(StatisticsStoreTest, ABusyStoreIsReportedAndItsCountsKept) {
    open()->addCounts({{B::general, 5}});
    {
        // Another program holds the database exclusively (rollback-journal mode, so
        // even readers wait).
        SqliteDatabase other(storePath(), 0);
        // In write-ahead mode readers carry on beside a writer, so the lock below would not stop
        // them. The switch needs sole access, which it has because the store above is already
        // closed.
        other.execute("PRAGMA journal_mode=DELETE");
        other.execute("BEGIN EXCLUSIVE");
        ScopedLogCapture capture;
        // A timeout of 0 fails at once instead of waiting the default five seconds. Being locked
        // must not be mistaken for damage, or the 5 stored above would be thrown away.
        EXPECT_THROW(SharedStatisticsStoreImpl(dir.path(), clock, std::chrono::milliseconds(0)), StatisticsStoreError);
        EXPECT_FALSE(capture.contains("corrupted"));
        other.execute("ROLLBACK");
    }
    EXPECT_EQ(open()->queryStatistics(StatisticsPeriod::day, B::general), 5);
}

TEST_F(StatisticsStoreTest, AFailingAddRollsBackTheWholeCall) {
    auto store = open();
    store->addCounts({{B::general, INT64_MAX}});
    // INT64_MAX + 1 doesn't fit in the row and makes the call fail. Whichever of the two entries
    // is handled first, no privacy row may remain.
    EXPECT_THROW(store->addCounts({{B::privacy, 1}, {B::general, 1}}), StatisticsStoreError);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::privacy), 0) << "privacy was not written either";
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::general), INT64_MAX);
}

TEST(NoOpStatisticsStore, DoesNothing) {
    NoOpStatisticsStore store;
    store.addCounts({{B::general, 3}});
    store.resetAll();
    EXPECT_EQ(store.queryStatistics(StatisticsPeriod::all, std::nullopt), 0);
    EXPECT_EQ(store.queryAdsBlockedTotal(StatisticsPeriod::all), 0);
}

TEST_F(StatisticsStoreTest, ABatchIsStoredWholeOrNotAtAll) {
    auto store = open();
    // Fills the total to its limit, so that the batch's total of 1 overflows while its counts
    // alone would succeed.
    store->addAdsBlockedTotal(INT64_MAX);
    EXPECT_THROW(store->addBatch({{B::general, 3}, {B::privacy, 2}}, 1), StatisticsStoreError);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, std::nullopt), 0) << "the counts went back with the total";

    store->addBatch({{B::general, 3}, {B::privacy, 2}, {B::security, 0}}, 0);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::general), 3);
    EXPECT_EQ(store->queryStatistics(StatisticsPeriod::day, B::privacy), 2);
    EXPECT_EQ(store->queryAdsBlockedTotal(StatisticsPeriod::day), INT64_MAX) << "a total of 0 is not added";
    // General, privacy and the daily total from the start of the test; the rolled-back batch left
    // none behind.
    EXPECT_EQ(rowCount(), 3) << "no row for a count of 0";
}
