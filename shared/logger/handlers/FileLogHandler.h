#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"
#include "shared/locks/UnfairLock.h"
#include "shared/logger/LogHandler.h"
#include "shared/logger/handlers/SystemLog.h"

namespace tessiva {

class FileWatch;

// Appends records to the log file that every program of the product shares. Each
// record is one write under the in-process lock and an exclusive flock, so records of
// several threads and processes never interleave. A record with the header is
//   U+001E, "y-MM-dd HH:mm:ss.SSS", " %5d:%-8x " (process, kernel thread id),
//   "[" subsystem "] ", the message with secrets stripped, a line feed.
// The file is reopened when it is deleted or renamed, and rotated into one backup
// ("name.1.ext") past 50 MiB, or past 2 MiB when untouched for two days; the checks
// run 5 s after creation and then 300 s after the end of each check. A program that
// logs fast would outgrow the bound between two checks, so the size is also looked
// at each time this handler has written a step's worth of bytes.
class FileLogHandler final : public LogHandlerProtocol, public std::enable_shared_from_this<FileLogHandler> {
public:
    struct Options {
        std::shared_ptr<runtime::Clock> clock;          // the system clock when empty
        std::shared_ptr<SystemLogSink> systemLogSink;   // the process's sink when empty
        std::optional<int64_t> rotationSize;            // kRotationSize when empty
    };

    static std::shared_ptr<FileLogHandler> make(std::string subsystem, std::string filepath, bool addPrefix = true,
                                                 Options options = {});
    ~FileLogHandler() override;
    FileLogHandler(const FileLogHandler&) = delete;
    FileLogHandler& operator=(const FileLogHandler&) = delete;

    // Writes the record with the handler's header choice. The level is not looked at:
    // the logger has filtered already.
    void log(LogLevel level, LogDate date, std::string_view text) override;
    void log(LogLevel level, LogDate date, bool addPrefix, std::string_view text);

    static constexpr char RECORD_SEPARATOR = '\x1e';
    static constexpr std::string_view SUBSYSTEM_LEFT_DELIMETER = "[";
    static constexpr std::string_view SUBSYSTEM_RIGHT_DELIMETER = "]";
    static constexpr std::string_view HEADER_SEPARATOR = " ";
    static constexpr uint8_t RECORD_SEPARATOR_DATA = 0x1e;
    static constexpr uint8_t SUBSYSTEM_RIGHT_DELIMETER_DATA = ']';

    static constexpr int64_t kRotationSize = 52428800;    // 50 MiB
    static constexpr int64_t kAgedRotationSize = 2097152;  // 2 MiB
    static constexpr std::chrono::seconds kRotationAge{172800};
    // Smaller bounds would rotate on the handler's own rotation records.
    static constexpr int64_t kMinimumRotationSize = 4096;
    // At most this many bytes of this process's records pass between two size checks.
    static constexpr int64_t kMaximumSizeCheckStep = 1048576;
    static constexpr std::chrono::seconds kFirstCheckDelay{5};
    static constexpr std::chrono::seconds kCheckInterval{300};

    // Separator, date, process and calling thread: 40 characters for a four-digit
    // year, a process id of at most five digits and a thread id of at most eight.
    // The record date as "y-MM-dd HH:mm:ss.SSS" in the local time zone.
    static std::string formatDate(LogDate date);
    static std::string headerPrefix(LogDate date);
    static std::string headerPrefix(LogDate date, long processId, unsigned long threadId);
    // The whole header: prefix, "[subsystem] ".
    static std::string msgPrefix(std::string_view subsystem, LogDate date);
    // Length of this process's header prefix, and where the subsystem starts.
    static size_t HEADER_PREFIX_LENGTH();
    static size_t SUBSYSTEM_OFFSET();
    // "dir/name.ext" rotates into "dir/name.1.ext".
    static std::string backupPath(const std::string& filepath);

    const std::string& subsystem() const { return subsystem_; }
    const std::string& filepath() const { return filepath_; }
    bool addPrefix() const { return addPrefix_; }
    int64_t rotationSize() const { return rotationSize_; }
    // The descriptor records go to; negative while the file is not open.
    int fd() const;
    runtime::SerialQueue& queue() { return queue_; }

private:
    FileLogHandler(std::string subsystem, std::string filepath, bool addPrefix, Options options);
    void start();

    void openFileLk();
    void watchFileLk();
    void handleWatchEvent(int watch, uint32_t mask);
    bool fileStillAtPathLk() const;
    void runRotationCheck(bool sizeOnly);
    void noteWrittenLk(size_t bytes);
    bool shouldRotateLk(bool sizeOnly);
    void rotateFileLk();
    void loggerLogLk(std::string_view message, LogLevel level);
    void writeLineLk(const std::string& line) const;

    const std::string subsystem_;
    const std::string filepath_;
    const std::string backupPath_;
    const bool addPrefix_;
    const int64_t rotationSize_;
    const int64_t sizeCheckStep_;
    const std::shared_ptr<runtime::Clock> clock_;
    mutable UnfairLock lock_;
    int fd_ = -1;
    int watch_ = -1;
    int64_t writtenSinceSizeCheck_ = 0;
    bool sizeCheckQueued_ = false;
    const SystemLog oslog_;
    runtime::SerialQueue queue_;
    std::unique_ptr<FileWatch> fdSource_;
    std::unique_ptr<runtime::RepeatingTimer> rotationTimer_;
};

}  // namespace tessiva
