#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/logger/LogHandler.h"

namespace tessiva {

// What to export from a log store.
struct LogSavingOpts {
    // From the first record of the second before this moment's second.
    std::optional<LogDate> startDate{};
    // Up to the last record of this moment's second.
    std::optional<LogDate> endDate{};
    // Each output keeps only its newest bytes up to this count, from a record start.
    std::optional<int64_t> maxSize{};
};

// Which subsystems (writing programs) to export, and into how many files.
struct LogSubsystemSelector {
    enum class Kind {
        some,    // one file per listed subsystem that has records: "<name>.log"
        single,  // one file named like the log file, records of the listed subsystems
        whole,   // one file named like the log file, every record
        all,     // one file per subsystem that has records: "<name>.log"
    };
    Kind kind = Kind::whole;
    std::vector<std::string> names;

    static LogSubsystemSelector some(std::vector<std::string> names) { return {Kind::some, std::move(names)}; }
    static LogSubsystemSelector single(std::vector<std::string> names) { return {Kind::single, std::move(names)}; }
    static LogSubsystemSelector whole() { return {Kind::whole, {}}; }
    static LogSubsystemSelector all() { return {Kind::all, {}}; }
};

// A store of log records that can export a window of them and reset itself.
class LogManagerProtocol {
public:
    // Size of one read of a log file.
    static constexpr size_t DEFAULT_READ_BUFSIZE = 0x100000;

    virtual ~LogManagerProtocol() = default;

    // Paths of the files written into `folder`; throws on failure.
    virtual std::vector<std::string> saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                              const LogSavingOpts& opts) = 0;
    // Stores without a reset of their own only log that they did nothing.
    virtual void resetLog();
    // The store's name in failure records.
    virtual std::string description() const { return "LogManagerProtocol"; }
};

}  // namespace tessiva
