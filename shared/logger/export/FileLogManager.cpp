/*
 * Holds an exclusive flock on the current log file while the log files are cloned for an export or
 * emptied. duplicateLogFiles makes the clones, and prepareTempFiles adds sizes and running offsets
 * so that an export can share one size limit among them. resetLog takes the same lock, so that it
 * does not empty the files between two clones.
 */
#include "shared/logger/export/FileLogManager.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/ExportIo.h"
#include "shared/logger/export/RecordFormat.h"

namespace tessiva {

namespace {

// lstat looks at the entry itself, so a link with a missing target still counts.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void lockExclusive(int fd) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

}  // namespace

FileLogManager::FileLogManager(std::string logPath) : filepath_(std::move(logPath)) {}

std::vector<std::string> FileLogManager::duplicateLogFiles(const std::string& folder) const {
    static constexpr std::string_view function = "duplicateLogFiles(to:)";
    logexport::ScopedFd fd(openFile(filepath_, O_RDONLY, 0660, function));
    // The writer appends and rotates under this lock: the clones are consistent.
    lockExclusive(fd.get());
    std::vector<std::string> clones;
    try {
        // The current file goes first: prepareTempFiles relies on newest-first order for its
        // offsets.
        const std::string current = folder + "/" + logexport::lastComponent(filepath_);
        clonefile(filepath_, current);
        clones.push_back(current);
        const std::string rotated = logexport::rotatedLogPath(filepath_);
        if (exists(rotated)) {
            const std::string rotatedClone = folder + "/" + logexport::lastComponent(rotated);
            clonefile(rotated, rotatedClone);
            clones.push_back(rotatedClone);
        }
    } catch (...) {
        ::flock(fd.get(), LOCK_UN);
        throw;
    }
    ::flock(fd.get(), LOCK_UN);
    return clones;
}

std::vector<FileLogManager::TempFile> FileLogManager::prepareTempFiles(const std::string& folder,
                                                                       int64_t maxSize) const {
    std::vector<TempFile> files;
    int64_t total = 0;
    for (auto& clone : duplicateLogFiles(folder)) {
        // The file that crosses the limit still contributes its newest part.
        if (total > maxSize) break;
        struct stat info {};
        // A clone that cannot be examined counts as empty.
        const int64_t size = ::stat(clone.c_str(), &info) == 0 ? info.st_size : 0;
        files.push_back({std::move(clone), size, total});
        total += size;
    }
    return files;
}

void FileLogManager::resetLog() {
    int fd = -1;
    try {
        fd = openFile(filepath_, O_RDWR, 0660, "resetLog()");
    } catch (const std::exception& error) {
        LogError(describeError(error));
        return;
    }
    logexport::ScopedFd owner(fd);
    lockExclusive(fd);
    const std::string rotated = logexport::rotatedLogPath(filepath_);
    // A missing backup is normal and needs no report.
    if (exists(rotated) && ::unlink(rotated.c_str()) != 0) {
        LogError("unlink (" + rotated + "). " + std::strerror(errno));
    }
    // Emptied in place, so a descriptor open elsewhere still refers to this file.
    if (::ftruncate(fd, 0) != 0) LogError("truncate (" + filepath_ + "). " + std::strerror(errno));
    ::flock(fd, LOCK_UN);
}

}  // namespace tessiva
