#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessiva::app {

enum class StatisticsPeriod { day, week, month, year, all };

// "day", "week", "month", "year", "all time".
std::string_view text(StatisticsPeriod period);

// Days are local calendar days of the process's time zone, stored as the Unix time of
// their start; a window is [start, end) in those terms.
struct DayWindow {
    int64_t start = 0;
    int64_t end = 0;
    friend bool operator==(const DayWindow&, const DayWindow&) = default;
};

// Start of the local day that holds `moment`, moved by `days` calendar days (days of 23
// or 25 hours count as one). None when the calendar cannot represent the result.
std::optional<int64_t> localDayStart(std::chrono::system_clock::time_point moment, int days = 0);

// The period's window around the reference moment: today and the 0, 6, 29 or 364 days
// before it; `all` has no window. A window the calendar cannot compute is logged and
// read as no window.
std::optional<DayWindow> dateWindow(StatisticsPeriod period, std::chrono::system_clock::time_point reference);

// A day start in the platform's default date text: "2026-12-14 23:00:00 +0000" (UTC).
std::string dateText(int64_t unixSeconds);

}  // namespace tessiva::app
