/*
 * Turns a statistics period into a range of local calendar days and prints day starts as UTC text.
 * Both ends of a window come from localDayStart on the same reference moment. It shifts the
 * calendar date instead of adding multiples of 86400 seconds, so days with a clock change still
 * start at midnight.
 */
#include "app/storage/statistics/StatisticsPeriod.h"

#include <cerrno>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app {

std::string_view text(StatisticsPeriod period) {
    switch (period) {
        case StatisticsPeriod::day: return "day";
        case StatisticsPeriod::week: return "week";
        case StatisticsPeriod::month: return "month";
        case StatisticsPeriod::year: return "year";
        case StatisticsPeriod::all: break;
    }
    return "all time";
}

std::optional<int64_t> localDayStart(std::chrono::system_clock::time_point moment, int days) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::nullopt;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // The day may leave the month's range; mktime normalizes it. 5 March moved by -6 becomes day
    // -1 of March, which is 27 February in a common year.
    local.tm_mday += days;
    local.tm_isdst = -1;  // let the zone decide, so a shifted day keeps midnight
    errno = 0;
    const std::time_t start = std::mktime(&local);
    // -1 is also a real time, one second before 1970, so errno, cleared above, decides whether it
    // means failure.
    if (start == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
    return static_cast<int64_t>(start);
}

std::optional<DayWindow> dateWindow(StatisticsPeriod period, std::chrono::system_clock::time_point reference) {
    int back = 0;
    switch (period) {
        case StatisticsPeriod::all: return std::nullopt;
        case StatisticsPeriod::day: back = 0; break;
        case StatisticsPeriod::week: back = -6; break;
        case StatisticsPeriod::month: back = -29; break;
        case StatisticsPeriod::year: back = -364; break;
    }
    auto start = localDayStart(reference, back);
    // The end is tomorrow's start and is excluded, so a week seen from 15 December runs from 9
    // December up to, not including, 16 December: seven days.
    auto end = localDayStart(reference, 1);
    if (!start || !end) {
        LogError(fmt::format("Failed to build date predicate for period: {}", text(period)));
        return std::nullopt;
    }
    return DayWindow{*start, *end};
}

std::string dateText(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    if (!::gmtime_r(&t, &utc)) return std::to_string(unixSeconds);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &utc);
    return buffer;
}

}  // namespace tessiva::app
