/*
 * Tests the service layer between the statistics store and its callers. A reset has to clear the
 * store and then renew a token in the group's shared settings, while queries hand on the store's
 * sums. The fixture supplies real settings in a temporary folder, and each test chooses a real
 * store or one that throws. With the throwing store the service has to swallow the error, log it
 * and answer 0.
 */
#include <gtest/gtest.h>

#include "app/storage/statistics/StatisticsService.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "StatisticsTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using tessiva::platform::UserDefaults;
using tessiva::testing::ScopedLogCapture;
using tessiva::testing::TempDir;
using B = SafariBlockerType;

namespace {

// A store whose every operation fails, as one on a full or vanished disk does.
class FailingStore final : public StatisticsStore {
public:
    // Being noreturn lets the int64_t overrides below call it without a return statement. The
    // message has to reach the end of the log lines that the failure test expects.
    [[noreturn]] static void fail() { throw StatisticsStoreError(StatisticsStoreError::Kind::operationFailed, "disk I/O error"); }
    void addCounts(const BlockerCounts&) override { fail(); }
    void addAdsBlockedTotal(int64_t) override { fail(); }
    void addBatch(const BlockerCounts&, int64_t) override { fail(); }
    int64_t queryStatistics(StatisticsPeriod, std::optional<SafariBlockerType>) override { fail(); }
    int64_t queryAdsBlockedTotal(StatisticsPeriod) override { fail(); }
    void resetAll() override { fail(); }
};

// Members are built in this order and destroyed in reverse: the folder exists before the settings
// that live in it and is removed after them, and shared wraps the suite made just before it.
struct StatisticsServiceTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<UserDefaults> suite = std::make_shared<UserDefaults>(kGroupSuiteName, dir.path() / "prefs");
    std::shared_ptr<SharedSettingsStorageImpl> shared = std::make_shared<SharedSettingsStorageImpl>(suite);
    std::shared_ptr<tessiva::runtime::ManualClock> clock =
        std::make_shared<tessiva::runtime::ManualClock>(wall(1'790'000'000));
    // Reads the suite directly, past the service; empty when no token has been stored.
    std::optional<std::string> token() const { return suite->stringForKey("statisticsResetToken"); }
};

}  // namespace

TEST_F(StatisticsServiceTest, QueriesPassThroughAndResetRenewsTheToken) {
    auto store = std::make_shared<SharedStatisticsStoreImpl>(dir.path(), clock);
    StatisticsServiceImpl service(store, shared);
    store->addCounts({{B::privacy, 2}, {B::other, 3}});
    store->addAdsBlockedTotal(4);
    // 2 + 3 = 5; a result of 9 would mean that the daily total of 4 had leaked into the sum.
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::all, std::nullopt), 5);
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::day, B::privacy), 2);
    EXPECT_EQ(service.getAdsBlockedTotal(StatisticsPeriod::month), 4);

    // A known start value shows that the reset replaces an existing token and doesn't just fill in
    // an absent one.
    suite->set("statisticsResetToken", "OLD");
    service.resetStatistics();
    auto first = token();
    ASSERT_TRUE(first);
    EXPECT_NE(*first, "OLD");
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::all, std::nullopt), 0);
    service.resetStatistics();
    EXPECT_NE(token(), first) << "every reset makes a new token";
}

TEST_F(StatisticsServiceTest, AFailedResetKeepsTheTokenAndFailedQueriesReadZero) {
    ScopedLogCapture capture;
    StatisticsServiceImpl service(std::make_shared<FailingStore>(), shared);
    suite->set("statisticsResetToken", "OLD");
    service.resetStatistics();
    // The token may change only after the store was cleared; otherwise it would announce a reset
    // that didn't happen.
    EXPECT_EQ(token(), "OLD");
    EXPECT_TRUE(capture.contains("Failed to reset statistics: disk I/O error"));
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::week, std::nullopt), 0);
    EXPECT_TRUE(capture.contains("Failed to query statistics for period=week, all blockers: disk I/O error"));
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::all, B::privacy), 0);
    EXPECT_TRUE(capture.contains("Failed to query statistics for period=all time, blocker=privacy: disk I/O error"));
    EXPECT_EQ(service.getAdsBlockedTotal(StatisticsPeriod::year), 0);
    EXPECT_TRUE(capture.contains("Failed to query ads-blocked total for period=year: disk I/O error"));
}

TEST(Uuid, CanonicalUpperCaseAndRandom) {
    const std::string a = makeUuidString();
    // Asserted, not expected, because the checks below index up to position 35.
    ASSERT_EQ(a.size(), 36u);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(a[i], '-');
        else EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(a[i])) && !std::islower(static_cast<unsigned char>(a[i])));
    }
    // The first digit of the third group is the UUID version, and 4 marks a random one.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(a, makeUuidString());
}

TEST(NoOpStatisticsService, ReadsZeroAndLogsNothing) {
    ScopedLogCapture capture;
    NoOpStatisticsService service;
    service.resetStatistics();
    EXPECT_EQ(service.getStatistics(StatisticsPeriod::all, std::nullopt), 0);
    EXPECT_EQ(service.getAdsBlockedTotal(StatisticsPeriod::all), 0);
    EXPECT_TRUE(capture.texts().empty());
}
