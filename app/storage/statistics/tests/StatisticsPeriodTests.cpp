/*
 * Checks how dateWindow turns a period and a moment into start and end times in one
 * daylight-saving zone. Each test fixes the zone, asks for a window around a local time in 2026
 * and compares both ends with local midnights. The window ends at the midnight after the reference
 * day, so today counts as its last day.
 */
#include <gtest/gtest.h>

#include "app/storage/statistics/StatisticsPeriod.h"
#include "StatisticsTestSupport.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;

struct WindowCase {
    const char* name;
    int refMonth, refDay;
    StatisticsPeriod period;
    int startMonth, startDay;
    int endMonth, endDay;
    // Counted apart from the dates, so a window built from fixed 24-hour steps would fail: the
    // week over spring has 7 * 24 - 1 = 167 hours.
    int64_t hours;  // real length of the window
};

class PeriodWindows : public ::testing::TestWithParam<WindowCase> {};

// Europe/Berlin moves its clocks on 2026-03-29 (23-hour day) and 2026-10-25 (25 hours).
TEST_P(PeriodWindows, CountCalendarDaysAcrossDaylightSavingChanges) {
    // Must come before the first localTime call, because mktime reads the process's zone.
    ScopedTimeZone zone("Europe/Berlin");
    const auto& c = GetParam();
    auto window = dateWindow(c.period, wall(localTime(2026, c.refMonth, c.refDay, 10, 30)));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->start, localTime(2026, c.startMonth, c.startDay)) << c.name;
    EXPECT_EQ(window->end, localTime(2026, c.endMonth, c.endDay)) << c.name;
    EXPECT_EQ(window->end - window->start, c.hours * 3600) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Berlin, PeriodWindows,
    ::testing::Values(WindowCase{"spring day", 3, 29, StatisticsPeriod::day, 3, 29, 3, 30, 23},
                      WindowCase{"autumn day", 10, 25, StatisticsPeriod::day, 10, 25, 10, 26, 25},
                      WindowCase{"week over spring", 3, 31, StatisticsPeriod::week, 3, 25, 4, 1, 7 * 24 - 1},
                      WindowCase{"week over autumn", 10, 27, StatisticsPeriod::week, 10, 21, 10, 28, 7 * 24 + 1},
                      WindowCase{"month over spring", 4, 10, StatisticsPeriod::month, 3, 12, 4, 11, 30 * 24 - 1}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "spring day" becomes
        // "spring_day".
        std::string n = info.param.name;
        for (auto& ch : n) if (ch == ' ') ch = '_';
        return n;
    });

TEST(PeriodWindows, YearSpansBothChangesAndStartsAYearBack) {
    ScopedTimeZone zone("Europe/Berlin");
    auto window = dateWindow(StatisticsPeriod::year, wall(localTime(2026, 12, 14, 23, 59)));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->start, localTime(2025, 12, 15));
    EXPECT_EQ(window->end, localTime(2026, 12, 15));
    // The hour lost in March and the one gained in October cancel out.
    EXPECT_EQ(window->end - window->start, 365 * 24 * 3600);
}

TEST(PeriodWindows, AllHasNoWindowAndPeriodsHaveTheirTexts) {
    EXPECT_FALSE(dateWindow(StatisticsPeriod::all, wall(0)));
    EXPECT_EQ(text(StatisticsPeriod::all), "all time");
    EXPECT_EQ(text(StatisticsPeriod::week), "week");
    // The text is in UTC, so this test sets no zone.
    EXPECT_EQ(dateText(1796166000), "2026-12-01 23:00:00 +0000");
}
