/*
 * Appends log records to a file shared between processes, and reopens or rotates that file as
 * needed. A caller's thread formats the record, then writes it under lock_ and an exclusive flock.
 * Watch events, timed checks and size checks are posted to queue_ instead, and take the same lock_
 * before they touch the descriptor, the watch or the counters. Methods ending in Lk expect lock_
 * to be held already. The handler's own messages go through loggerLogLk, which writes directly to
 * the open file and also to the system log.
 */
#include "shared/logger/handlers/FileLogHandler.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "shared/errors/Error.h"
#include "shared/errors/POSIXError.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/FileWatch.h"
#include "shared/posix/PosixFile.h"
#include "shared/strings/PathString.h"
#include "shared/strings/SensitiveData.h"
#include "shared/strings/Utf8.h"

namespace tessiva {
namespace {

constexpr std::string_view kOwnFile = "BKL/Logger/Handlers/FileLogHandler";
constexpr std::string_view kOwnFunction = "loggerLogLk(_:level:)";
// IN_ATTRIB is needed for deletion: while a descriptor is open, unlinking reports only an
// attribute change, and IN_DELETE_SELF would come too late.
constexpr uint32_t kWatchMask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

// "y-MM-dd HH:mm:ss.SSS" in the time zone the process had when it first formatted a
// date. The seconds part is cached per thread: consecutive records share it.
void appendDate(std::string& out, LogDate date) {
    static std::once_flag zone;
    std::call_once(zone, [] { ::tzset(); });
    const int64_t millis = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch()).count();
    // Rounds down before 1970 as well: -1 ms gives second -1 and a rest of 999, where plain
    // division would give second 0 and a negative rest.
    const int64_t seconds = millis >= 0 ? millis / 1000 : (millis - 999) / 1000;
    thread_local int64_t cachedSeconds = INT64_MIN;
    thread_local std::string cached;
    if (seconds != cachedSeconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        ::localtime_r(&t, &local);
        cached = fmt::format("{}-{:02}-{:02} {:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        cachedSeconds = seconds;
    }
    out += cached;
    fmt::format_to(std::back_inserter(out), ".{:03}", millis - seconds * 1000);
}

void lockFile(int fd) {
    // Only a wait broken off by a signal is repeated; any other error ends the loop.
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

void unlockFile(int fd) { ::flock(fd, LOCK_UN); }

// The missing folders above the log file, private to the user.
void createParentFolders(const std::string& filepath) {
    const std::string parent = path::deletingLastPathComponent(filepath);
    if (parent.empty() || parent == "/") return;
    struct stat status {};
    if (::stat(parent.c_str(), &status) == 0) return;
    // Works upwards until a folder exists, then creates on the way back. For "/a/b/c/x.log" with
    // only "/a" present, it makes "/a/b" and then "/a/b/c".
    createParentFolders(parent);
    ::mkdir(parent.c_str(), 0700);
}

}  // namespace

std::string FileLogHandler::headerPrefix(LogDate date) {
    return headerPrefix(date, ::getpid(), static_cast<unsigned long>(::gettid()));
}

std::string FileLogHandler::headerPrefix(LogDate date, long processId, unsigned long threadId) {
    std::string prefix;
    prefix.reserve(48);
    prefix.push_back(RECORD_SEPARATOR);
    appendDate(prefix, date);
    // The padding is a minimum width: a short process id or thread id still fills its column, but
    // a longer one pushes the subsystem to the right.
    fmt::format_to(std::back_inserter(prefix), " {:>5}:{:<8x} ", processId, threadId);
    return prefix;
}

std::string FileLogHandler::msgPrefix(std::string_view subsystem, LogDate date) {
    std::string prefix = headerPrefix(date);
    prefix.append(SUBSYSTEM_LEFT_DELIMETER).append(subsystem).append(SUBSYSTEM_RIGHT_DELIMETER).append(HEADER_SEPARATOR);
    return prefix;
}

size_t FileLogHandler::HEADER_PREFIX_LENGTH() {
    // Measured once, from the header of the first thread that asks, and then reused for all
    // threads. That works because thread ids are padded to eight places.
    static const size_t length = headerPrefix(std::chrono::system_clock::now()).size();
    return length;
}

size_t FileLogHandler::SUBSYSTEM_OFFSET() {
    static const size_t offset = HEADER_PREFIX_LENGTH() + SUBSYSTEM_LEFT_DELIMETER.size();
    return offset;
}

std::string FileLogHandler::formatDate(LogDate date) {
    std::string text;
    appendDate(text, date);
    return text;
}

std::string FileLogHandler::backupPath(const std::string& filepath) {
    const std::string extension = path::pathExtension(filepath);
    if (extension.empty()) return filepath + ".1";
    return path::deletingPathExtension(filepath) + ".1." + extension;
}

std::shared_ptr<FileLogHandler> FileLogHandler::make(std::string subsystem, std::string filepath, bool addPrefix,
                                                     Options options) {
    std::shared_ptr<FileLogHandler> handler(
        new FileLogHandler(std::move(subsystem), std::move(filepath), addPrefix, std::move(options)));
    handler->start();
    return handler;
}

// Members are initialised in the order the class declares them, and several build on earlier ones:
// backupPath_ on filepath_, sizeCheckStep_ on rotationSize_, queue_ on clock_. With the default 50
// MiB, a sixteenth is 3276800 bytes, so the step is capped at 1048576; with the minimum of 4096 it
// is 256.
FileLogHandler::FileLogHandler(std::string subsystem, std::string filepath, bool addPrefix, Options options)
    : subsystem_(std::move(subsystem)),
      filepath_(std::move(filepath)),
      backupPath_(backupPath(filepath_)),
      addPrefix_(addPrefix),
      rotationSize_(std::max(options.rotationSize.value_or(kRotationSize), kMinimumRotationSize)),
      sizeCheckStep_(std::min(rotationSize_ / 16, kMaximumSizeCheckStep)),
      clock_(options.clock ? std::move(options.clock) : runtime::Clock::system()),
      oslog_(subsystem_, "logger", std::move(options.systemLogSink)),
      queue_("FileLogHandler Queue", clock_) {}

// Separate from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the object. make() calls it right after that.
void FileLogHandler::start() {
    std::weak_ptr<FileLogHandler> weak = weak_from_this();
    // A plain pointer is enough here: the destructor joins the watch's thread before queue_ is
    // destroyed.
    runtime::SerialQueue* queue = &queue_;
    {
        std::lock_guard guard(lock_);
        openFileLk();
        // Events are only posted from the watch's thread; the queue decides whether
        // the handler still exists.
        fdSource_ = std::make_unique<FileWatch>([weak, queue](int watch, uint32_t mask) {
            queue->async([weak, watch, mask] {
                if (auto self = weak.lock()) self->handleWatchEvent(watch, mask);
            });
        });
        watchFileLk();
    }
    // Holds only a weak reference, so a pending check does not keep the handler alive.
    rotationTimer_ = std::make_unique<runtime::RepeatingTimer>(
        queue_, kCheckInterval,
        [weak] {
            if (auto self = weak.lock()) self->runRotationCheck(false);
        },
        kFirstCheckDelay);
}

// Timer and watch are stopped first, as both post to queue_ and their work uses fd_. The
// descriptor is closed only after that.
FileLogHandler::~FileLogHandler() {
    if (rotationTimer_) rotationTimer_->cancel();
    fdSource_.reset();  // joins the watch's thread
    if (fd_ >= 0) ::close(fd_);
}

int FileLogHandler::fd() const {
    // The lock covers only the read. A reopen may close and replace this descriptor as soon as the
    // method has returned.
    std::lock_guard guard(lock_);
    return fd_;
}

void FileLogHandler::log(LogLevel level, LogDate date, std::string_view text) { log(level, date, addPrefix_, text); }

void FileLogHandler::log(LogLevel, LogDate date, bool addPrefix, std::string_view text) {
    if (text.empty()) return;
    // The file is UTF-8 text: bytes that are not become U+FFFD rather than losing the record.
    std::string message = isValidUtf8(text) ? std::string(text) : repairingUtf8(text);
    // Runs on the message before the header is added, so the date, the ids and the subsystem are
    // left as they are. All the formatting is done before the locks are taken, which keeps other
    // writers waiting only for the write itself.
    stripSensitiveData(message);
    std::string line = addPrefix ? msgPrefix(subsystem_, date) : std::string();
    line.reserve(line.size() + message.size() + 1);
    line.append(message).push_back('\n');

    // Both locks are needed: a flock belongs to the open file, which all threads here share
    // through fd_, so it holds back other processes but not other threads.
    std::lock_guard guard(lock_);
    if (fd_ < 0) return;
    lockFile(fd_);
    writeLineLk(line);
    unlockFile(fd_);
    noteWrittenLk(line.size());
}

// Counts the bytes handed to write since the last size check and queues a new check once a step is
// reached. sizeCheckQueued_ keeps a burst of records from queueing more than one; runRotationCheck
// clears it.
void FileLogHandler::noteWrittenLk(size_t bytes) {
    writtenSinceSizeCheck_ += static_cast<int64_t>(bytes);
    if (writtenSinceSizeCheck_ < sizeCheckStep_ || sizeCheckQueued_) return;
    sizeCheckQueued_ = true;
    // On the queue: the writer does not wait for a copy of the whole file.
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->runRotationCheck(true);
    });
}

void FileLogHandler::writeLineLk(const std::string& line) const {
    // One call per record; a failed or short write is not retried (nothing to report it to).
    (void)!::write(fd_, line.data(), line.size());
}

void FileLogHandler::openFileLk() {
    if (fd_ >= 0) ::close(fd_);
    createParentFolders(filepath_);
    // O_APPEND puts each write at the current end. Without it, a process would go on at its old
    // offset after another one had truncated the file, leaving a hole of zero bytes.
    fd_ = ::open(filepath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) loggerLogLk("Failed to open " + filepath_ + ": " + POSIXError::strerr(errno), LogLevel::error);
}

void FileLogHandler::watchFileLk() {
    if (!fdSource_->ok()) {
        loggerLogLk("Failed to open " + filepath_ + ": " + POSIXError::strerr(fdSource_->startError()),
                    LogLevel::error);
        return;
    }
    watch_ = fdSource_->add(filepath_, kWatchMask);
    if (watch_ < 0) loggerLogLk("Failed to open " + filepath_ + ": " + POSIXError::strerr(errno), LogLevel::error);
}

// Compares device and inode of the open file with those of the path. This also notices a new file
// created under the old name, which a mere test for existence would miss.
bool FileLogHandler::fileStillAtPathLk() const {
    struct stat open {}, named {};
    if (fd_ < 0 || ::fstat(fd_, &open) != 0 || open.st_nlink == 0) return false;
    if (::stat(filepath_.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void FileLogHandler::handleWatchEvent(int watch, uint32_t mask) {
    std::lock_guard guard(lock_);
    // When the kernel dropped events, look at the path itself.
    const bool overflow = watch == -1 && (mask & IN_Q_OVERFLOW);
    // Otherwise only the current watch counts: not a late event of a replaced one,
    // nor the kernel's note that a watch ended.
    if (!overflow && (watch != watch_ || (mask & IN_IGNORED))) return;
    // Unlinking a file that is still open only changes its link count; other
    // attribute changes (mode, times) leave the file where it is.
    if (!(mask & (IN_MOVE_SELF | IN_DELETE_SELF)) && fileStillAtPathLk()) return;
    if (fd_ >= 0) {
        lockFile(fd_);
        ::close(fd_);  // ends the file lock too
        fd_ = -1;
    }
    // A renamed file keeps its watch, since inotify follows the inode, so the old one has to be
    // removed. The IN_IGNORED event this causes is filtered out above.
    fdSource_->remove(watch_);
    watch_ = -1;
    // Opening comes first because it creates the file, and inotify can only watch a path that
    // exists.
    openFileLk();
    watchFileLk();
    loggerLogLk("Reopened the log file on removal", LogLevel::info);
}

void FileLogHandler::runRotationCheck(bool sizeOnly) {
    std::lock_guard guard(lock_);
    if (sizeOnly) {
        sizeCheckQueued_ = false;
        writtenSinceSizeCheck_ = 0;
        if (fd_ < 0) return;
    }
    // The flock is held from the size check to the end of the rotation. No other process using it
    // can append between copy and truncation, and if one has just rotated, the fresh fstat shows
    // the small file and a second rotation is avoided.
    const int fd = fd_;
    if (fd >= 0) lockFile(fd);
    try {
        if (shouldRotateLk(sizeOnly)) rotateFileLk();
    } catch (const std::exception& error) {
        loggerLogLk("Failed to rotate file " + filepath_ + ": " + describeError(error), LogLevel::error);
    }
    if (fd >= 0) unlockFile(fd);
}

// `sizeOnly`: the check between the timed ones, which says nothing unless it rotates.
bool FileLogHandler::shouldRotateLk(bool sizeOnly) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        throw WrappedError::POSIX(errno, fmt::format("shouldRotateLk(), fstat ({}[{}])", fd_, filepath_));
    }
    const int64_t size = status.st_size;
    // This record is written before the copy is made, so it ends up in the backup, while "Log file
    // has been rotated" opens the new file.
    if (size >= rotationSize_) {
        loggerLogLk(fmt::format("Log file size is {} bytes, which is more than {}. It needs to be rotated.", size,
                                rotationSize_),
                    LogLevel::info);
        return true;
    }
    if (sizeOnly) return false;
    const int64_t now = std::chrono::floor<std::chrono::seconds>(clock_->wallNow().time_since_epoch()).count();
    // Both conditions must hold: a 3 MiB file last modified 172800 seconds ago is rotated, a 1 MiB
    // file of any age is not.
    if (size >= kAgedRotationSize && now - static_cast<int64_t>(status.st_mtim.tv_sec) >= kRotationAge.count()) {
        loggerLogLk("File too old. It needs to be rotated.", LogLevel::info);
        return true;
    }
    loggerLogLk(fmt::format("No need rotating the log file. File size is {} bytes.", size), LogLevel::info);
    return false;
}

void FileLogHandler::rotateFileLk() {
    // Must come before the truncation, after which the backup is the only copy of the old records.
    clonefile(filepath_, backupPath_);
    // Emptying the file in place keeps its inode, so descriptors held by other processes still
    // lead to the live log, and no move or delete event is raised.
    if (::ftruncate(fd_, 0) != 0) {
        throw WrappedError::POSIX(errno, fmt::format("rotateFileLk(), truncate ({}[{}])", fd_, filepath_));
    }
    // The file starts anew now. Linux keeps a file's birth time to itself, so the
    // access and modification times carry the start, to the microsecond.
    const auto now = std::chrono::floor<std::chrono::microseconds>(clock_->wallNow().time_since_epoch()).count();
    // Splits microseconds into seconds and nanoseconds: 1714521600123456 becomes 1714521600 s and
    // 123456000 ns.
    const struct timespec started = {static_cast<time_t>(now / 1000000), static_cast<long>(now % 1000000) * 1000};
    const struct timespec times[2] = {started, started};
    // Setting the times raises IN_ATTRIB on the handler's own watch; handleWatchEvent finds the
    // file still at its path and ignores it.
    if (::futimens(fd_, times) != 0) {
        throw WrappedError::POSIX(errno, fmt::format("rotateFileLk(), futimens ({}[{}])", fd_, filepath_));
    }
    loggerLogLk("Log file has been rotated", LogLevel::info);
}

// Does not go through log(), which would ask for lock_ while the caller holds it. The header is
// written whatever addPrefix_ says. With no open file, as after a failed open, the message reaches
// only the system log.
void FileLogHandler::loggerLogLk(std::string_view message, LogLevel level) {
    if (fd_ >= 0) {
        std::string text = Logger::recordText(level, kOwnFile, kOwnFunction, message);
        stripSensitiveData(text);
        std::string line = msgPrefix(subsystem_, clock_->wallNow());
        line.append(text).push_back('\n');
        writeLineLk(line);
    }
    oslog_.write(level == LogLevel::error ? SystemLogType::error : SystemLogType::defaultType, message);
}

}  // namespace tessiva
