#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "app/storage/state/KeyedArchive.h"

namespace tessiva::app {

// The main application's state as the Safari app extension receives it.
class EBAAppState {
public:
    static constexpr const char* kClassName = "EBAAppState";

    // Protection off, stamped now, the shared logger's level, the system theme.
    EBAAppState();

    bool isProtectionEnabled = false;
    // Seconds since 2001-01-01 00:00:00 UTC.
    double lastCheckTime = 0;
    // The product's log level, 0 verbose to 4 error.
    int32_t logLevel = 0;
    // 0 follow the system, 1 light, 2 dark.
    int32_t theme = 0;

    std::string lastCheckTimeString() const;
    std::string description() const;

    void encode(KeyedArchiver& archiver) const;
    // Absent keys read as false or 0 (not as the creation defaults).
    static EBAAppState decode(const KeyedUnarchiver& unarchiver);

    static double currentTimestamp();
    // ISO 8601 in UTC with whole seconds; 0 gives the zero text.
    static std::string timestampString(double timestamp);
    static std::string currentTimestampString();
    // The text of a zero time stamp: the reference date itself until replaced.
    static std::string zeroTimestampString();
    static void setZeroTimestampString(std::string text);
};

// Whether filtering is on for the site of one page.
class EBACurrentFilteringState {
public:
    static constexpr const char* kClassName = "EBACurrentFilteringState";

    bool isFilteringEnabled = false;

    std::map<std::string, bool> asDictionary() const { return {{"isFilteringEnabled", isFilteringEnabled}}; }
    std::string description() const;

    void encode(KeyedArchiver& archiver) const;
    static EBACurrentFilteringState decode(const KeyedUnarchiver& unarchiver);
};

}  // namespace tessiva::app
