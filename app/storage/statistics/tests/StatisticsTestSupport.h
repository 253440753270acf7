#pragma once

#include <ctime>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/runtime/ManualClock.h"

namespace tessiva::app::test_support {

// Sets the process's time zone for the scope of a test.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> old_;
};

// Unix time of a local wall-clock moment in the current zone.
inline int64_t localTime(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

inline runtime::Clock::WallTime wall(int64_t unixSeconds) {
    return runtime::Clock::WallTime{std::chrono::seconds(unixSeconds)};
}

}  // namespace tessiva::app::test_support
