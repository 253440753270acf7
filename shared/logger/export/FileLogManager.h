#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/logger/export/LogManagerProtocol.h"
#include "shared/posix/PosixFile.h"

namespace tessiva {

// Where a record search over a block of log bytes ended.
struct LogSearchResult {
    enum class Kind { found, foundLaterDate, foundEarlierDate, incompleteData, notFound };
    Kind kind = Kind::notFound;
    // Offset of the record start in the searched bytes; 0 for notFound.
    size_t position = 0;

    static LogSearchResult notFound() { return {}; }
    bool operator==(const LogSearchResult&) const = default;
};


// The log store of one shared log file (the current file and its one backup). Exports
// work on clones taken under the writer's file lock, read in blocks, never whole.
class FileLogManager : public LogManagerProtocol {
public:
    explicit FileLogManager(std::string logPath);

    std::vector<std::string> saveLogs(const LogSubsystemSelector& selecting, const std::string& folder,
                                      const LogSavingOpts& opts) override;
    // Truncates the current file and removes the backup; failures are logged.
    void resetLog() override;
    std::string description() const override { return "FileLogManager"; }

    const std::string& filepath() const { return filepath_; }

    struct TempFile {
        std::string path;
        int64_t size = 0;
        // Total size of the newer files listed before it.
        int64_t offset = 0;
    };

    // The store's steps, public for tests.
    std::vector<std::string> duplicateLogFiles(const std::string& folder) const;
    std::vector<TempFile> prepareTempFiles(const std::string& folder, int64_t maxSize) const;
    std::string saveWholeLog(const std::string& folder, std::optional<int64_t> maxSize) const;
    std::vector<std::string> doSaveLogs(const std::vector<TempFile>& files, const LogSubsystemSelector& selecting,
                                        const std::string& folder, const LogSavingOpts& opts) const;

    // --- Record search: byte comparisons of fixed-width date keys at record starts. ---

    // The record separator (when asked) and the record date text without ".SSS".
    static std::string dateKey(LogDate date, bool prependingRS);
    // Compares the key with the record starting at range.lowerBound.
    static LogSearchResult compareDate(std::string_view key, std::string_view bytes, ByteRange range);
    static LogSearchResult compareFirstDate(std::string_view key, std::string_view bytes, ByteRange range,
                                            bool fromEnd);
    // Binary search over record starts; without an exact match gives the record just
    // before (preferEarlier) or just after the key's second.
    static LogSearchResult searchDate(std::string_view key, std::string_view bytes, ByteRange range,
                                      bool preferEarlier);
    // The subsystem name of the record occupying `record`, or nothing.
    static std::optional<std::string_view> subsystemName(std::string_view bytes, ByteRange record);
    // Copies the head (maxSize >= 0) or the tail (maxSize < 0) of `from` to `to`; a tail
    // starts at the first `seekSeparator` at or after its first byte when one is given.
    static void copyFile(const std::string& from, const std::string& to, bool append, int64_t maxSize,
                         std::optional<char> seekSeparator);

private:
    std::string filepath_;
};

}  // namespace tessiva
