#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace tessiva {

enum class SupportLogsPurpose : int { supportReport = 0, logExport = 1 };
std::optional<SupportLogsPurpose> supportLogsPurposeFromRaw(int raw);

class SupportLogArchivingError : public std::runtime_error {
public:
    enum class Kind { other, createTempFolderFailed, compressLogFolder, cancelled, invalidItemType, emptyItemName,
                      invalidItemPath };
    explicit SupportLogArchivingError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The caller's view of one archive run: units grow by one per saved item and reach the
// total on success; cancelling is noticed at the next check of the run.
class ArchiveProgress {
public:
    explicit ArchiveProgress(std::int64_t total) : total_(total) {}
    std::int64_t totalUnitCount() const { return total_; }
    std::int64_t completedUnitCount() const { return completed_.load(); }
    void setCompletedUnitCount(std::int64_t count) { completed_.store(count); }
    void cancel() { cancelled_.store(true); }
    bool isCancelled() const { return cancelled_.load(); }

private:
    const std::int64_t total_;
    std::atomic<std::int64_t> completed_{0};
    std::atomic<bool> cancelled_{false};
};

// A value that is none of the kinds an archive item can be; it fails the archive.
struct UnsupportedItemValue {
    std::string description;
};

// A file or folder to copy, a text written as UTF-8, or bytes.
using SupportItemValue = std::variant<std::filesystem::path, std::string, std::vector<std::uint8_t>,
                                      UnsupportedItemValue>;

// The window of log records that goes into an archive.
struct SupportLogWindow {
    std::chrono::system_clock::time_point startDate;
    std::chrono::system_clock::time_point endDate;
    std::optional<std::int64_t> maxSize;
};

namespace SupportUtils {

// Writes the exported logs into the folder; throws on failure.
using LogExporter = std::function<void(const std::filesystem::path& folder, const SupportLogWindow& window)>;
using Completion = std::function<void(std::exception_ptr error)>;
// Runs the archive's work; by default on the worker pool.
using Dispatcher = std::function<void(std::function<void()> work)>;

// Replaces the process's log manager as the source of an archive's logs (tests).
void setLogExporter(LogExporter exporter);

// Builds on a worker thread a zip archive at `destination` whose one top folder, named
// after the destination without its extension, holds the exported logs and every item
// at its relative path (which must stay inside that folder). `completion` runs exactly
// once, on the worker thread, with no error on success.
std::shared_ptr<ArchiveProgress> createArchive(const std::filesystem::path& destination,
                                               std::map<std::string, SupportItemValue> includeItems,
                                               SupportLogsPurpose purpose,
                                               std::optional<std::chrono::system_clock::time_point> startDate,
                                               bool showInFinder, Completion completion,
                                               Dispatcher dispatcher = {});

}  // namespace SupportUtils

}  // namespace tessiva
