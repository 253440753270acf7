#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/logger/LogHandler.h"

// What the export reads in a record of the shared log file: the separator byte, the
// date text at the record's start and the bracketed subsystem after the header.
// Local to the export until the file handler's own constants are available here.
namespace tessiva::logexport {

inline constexpr char kRecordSeparator = '\x1e';
inline constexpr char kSubsystemLeftDelimiter = '[';
inline constexpr char kSubsystemRightDelimiter = ']';
// Separator, 23-character date, blank, 5-digit pid, ':', 8-digit thread, blank.
inline constexpr size_t kHeaderPrefixLength = 40;
inline constexpr size_t kSubsystemOffset = kHeaderPrefixLength + 1;
// Separator and "y-MM-dd HH:mm:ss" for a four-digit year.
inline constexpr size_t kDateTextOffset = 1;
inline constexpr size_t kDateLength = 23;

// "y-MM-dd HH:mm:ss.SSS" in the local time zone, as the writer formats it.
std::string formatRecordDate(LogDate date);

// Tessiva-group.log -> Tessiva-group.1.log (the one backup the writer keeps).
std::string rotatedLogPath(const std::string& path);

// Where the subsystem name of the record [begin, end) starts: right after "[" at the
// usual offset, or after the first "[" past the date when a long pid moved it.
std::optional<size_t> subsystemStart(std::string_view bytes, size_t begin, size_t end);

}  // namespace tessiva::logexport
