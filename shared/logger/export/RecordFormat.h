#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shared/logger/LogHandler.h"

#include "shared/logger/handlers/FileLogHandler.h"

// What the export reads in a record of the shared log file, as the file handler writes
// it: the separator byte, the date text at the record's start and the bracketed
// subsystem after the header.
namespace tessiva::logexport {

inline constexpr char kRecordSeparator = FileLogHandler::RECORD_SEPARATOR;
inline constexpr char kSubsystemLeftDelimiter = FileLogHandler::SUBSYSTEM_LEFT_DELIMETER[0];
inline constexpr char kSubsystemRightDelimiter = FileLogHandler::SUBSYSTEM_RIGHT_DELIMETER[0];
// Separator, 23-character date, blank, 5-digit pid, ':', 8-digit thread, blank.
inline constexpr size_t kHeaderPrefixLength = 40;
inline constexpr size_t kSubsystemOffset = kHeaderPrefixLength + 1;
// Separator and "y-MM-dd HH:mm:ss" for a four-digit year.
inline constexpr size_t kDateTextOffset = 1;
inline constexpr size_t kDateLength = 23;

// "y-MM-dd HH:mm:ss.SSS" in the local time zone, as the writer formats it.
inline std::string formatRecordDate(LogDate date) { return FileLogHandler::formatDate(date); }

// Tessiva-group.log -> Tessiva-group.1.log (the one backup the writer keeps).
inline std::string rotatedLogPath(const std::string& path) { return FileLogHandler::backupPath(path); }

// Where the subsystem name of the record [begin, end) starts: right after "[" at the
// usual offset, or after the first "[" past the date when a long pid moved it.
std::optional<size_t> subsystemStart(std::string_view bytes, size_t begin, size_t end);

}  // namespace tessiva::logexport
