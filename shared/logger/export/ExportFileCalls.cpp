/*
 * Wraps POSIX file calls so that a failure becomes a std::system_error naming the caller, the call
 * and its arguments. The calls work on raw descriptors, which ScopedFd closes when its scope ends,
 * by exception as well. cloneFile builds on openFile and ScopedFd and touches its target only
 * through a final rename, so a failed copy leaves the old target as it was.
 */
#include "shared/logger/export/ExportFileCalls.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

namespace tessiva::logexport {

void throwErrno(int error, std::string_view function, std::string_view call) {
    throw std::system_error(error, std::generic_category(), fmt::format("{}: {}", function, call));
}

int openFile(const std::string& path, int flags, mode_t mode, std::string_view function) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) throwErrno(errno, function, fmt::format("open ({})", path));
    return fd;
}

size_t readData(int fd, void* buffer, size_t size, const std::string& path, std::string_view function) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, size);
        if (got >= 0) return static_cast<size_t>(got);
        // A signal that lands before any byte arrives gives EINTR, so the read is tried again
        // rather than reported.
        if (errno != EINTR) throwErrno(errno, function, fmt::format("read ({})", path));
    }
}

void seekFile(int fd, const std::string& path, off_t offset, std::string_view function) {
    if (::lseek(fd, offset, SEEK_SET) < 0) throwErrno(errno, function, fmt::format("lseek ({}, {}, 0)", path, offset));
}

void writeData(int fd, const void* bytes, size_t size, const std::string& path, std::string_view function) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t put = ::write(fd, next, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, function, fmt::format("write ({})", path));
        }
        // A write may take only part: of 100 bytes with 60 taken, the next round sends 40 from
        // offset 60.
        next += put;
        size -= static_cast<size_t>(put);
    }
}

off_t fileSize(const std::string& path, std::string_view function) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) throwErrno(errno, function, fmt::format("stat ({})", path));
    return info.st_size;
}

void cloneFile(const std::string& from, const std::string& to, std::string_view function) {
    ScopedFd source(openFile(from, O_RDONLY, 0, function));
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) throwErrno(errno, function, fmt::format("fstat ({})", from));
    // Into a fresh file beside the target, renamed over it once complete.
    const std::string temporary = to + ".clone-tmp";
    // The mask drops the file type bits and keeps the permissions.
    ScopedFd target(openFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, info.st_mode & 07777, function));
    if (::ioctl(target.get(), FICLONE, source.get()) != 0) {
        // FICLONE fails where the file system cannot share blocks; the size from fstat then bounds
        // a plain copy.
        off_t remaining = info.st_size;
        while (remaining > 0) {
            const ssize_t copied = ::copy_file_range(source.get(), nullptr, target.get(), nullptr,
                                                     static_cast<size_t>(remaining), 0);
            if (copied < 0 && errno == EINTR) continue;
            // Zero means the source ended before its recorded size; it is treated as EIO, or the
            // loop would never finish.
            if (copied <= 0) {
                const int error = copied < 0 ? errno : EIO;
                ::unlink(temporary.c_str());
                throwErrno(error, function, fmt::format("copy_file_range ({}, {})", from, to));
            }
            remaining -= copied;
        }
    }
    if (::rename(temporary.c_str(), to.c_str()) != 0) {
        // Kept before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(temporary.c_str());
        throwErrno(error, function, fmt::format("rename ({}, {})", temporary, to));
    }
}

std::string makeTempFolder(const std::string& prefix, const std::string& folder, std::string_view function) {
    std::string pattern = folder + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throwErrno(errno, function, fmt::format("mkdtemp ({})", pattern));
    return pattern;
}

ScopedFd::~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
}

ScopedFd& ScopedFd::operator=(ScopedFd&& other) noexcept {
    // On self-assignment the descriptor would be closed and then kept as if still open.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

}  // namespace tessiva::logexport
