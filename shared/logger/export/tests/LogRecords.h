#pragma once

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "shared/logger/LogHandler.h"
#include "shared/logger/export/RecordFormat.h"

namespace tessiva::testing {

// 2024-05-01 00:00:00 UTC, whole seconds from there.
inline LogDate at(double seconds) {
    return LogDate{std::chrono::seconds(1'714'521'600)} +
           std::chrono::duration_cast<LogDate::duration>(std::chrono::duration<double>(seconds));
}

// One record as the shared log file holds it.
inline std::string record(LogDate date, std::string_view subsystem, std::string_view message, int pid = 4821,
                          unsigned thread = 0x1a03) {
    return fmt::format("\x1e{} {:5d}:{:<8x} [{}] {}\n", logexport::formatRecordDate(date), pid, thread, subsystem,
                       message);
}

}  // namespace tessiva::testing
