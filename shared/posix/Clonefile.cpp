/*
 * Replaces a destination file with a copy of a regular source file, sharing the data blocks where
 * the file system can and copying the bytes otherwise. The helpers return errno values, and
 * clonefile alone turns them into exceptions after removing the unfinished file. Data comes first,
 * then mode and times, then the close, whose result still counts as part of the copy.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shared/errors/Error.h"
#include "shared/posix/FileDescriptor.h"
#include "shared/posix/PosixFile.h"

namespace tessiva {
namespace {

// Copies the data when the file system cannot clone: in the kernel where it can,
// through a buffer otherwise. Returns 0 or an errno value.
int copyData(int from, int to, off_t size) {
    off_t copied = 0;
    bool kernelCopy = true;
    while (copied < size) {
        if (kernelCopy) {
            // Null offsets make the kernel use and advance the descriptors' own positions, which
            // start at 0. copied follows the same progress, so the buffered path can take over in
            // the middle of a file.
            const ssize_t count = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - copied), 0);
            if (count > 0) {
                copied += count;
                continue;
            }
            if (count == 0) break;  // the source got shorter
            // These errors mean that the kernel cannot copy between these two files; others, such
            // as a full disk, end the copy.
            if (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL) {
                kernelCopy = false;
                continue;
            }
            return errno;
        }
        char buffer[1 << 16];
        const ssize_t count = ::pread(from, buffer, sizeof buffer, copied);
        if (count < 0) return errno;
        if (count == 0) break;
        // pwrite may take only part: if 40000 of 65536 bytes go out, the next round writes the
        // remaining 25536 at copied + 40000.
        for (ssize_t done = 0; done < count;) {
            const ssize_t n = ::pwrite(to, buffer + done, static_cast<size_t>(count - done), copied + done);
            if (n <= 0) return n == 0 ? EIO : errno;
            done += n;
        }
        copied += count;
    }
    return 0;
}

int cloneInto(int from, int to, const struct stat& status) {
    if (::ioctl(to, FICLONE, from) != 0) {
        const int cloneError = errno;
        const bool noClone = cloneError == EOPNOTSUPP || cloneError == EXDEV || cloneError == EINVAL ||
                             cloneError == ENOTTY || cloneError == EPERM;
        // Only errors that suggest cloning is unavailable lead to a plain copy; others are
        // returned unchanged.
        if (!noClone) return cloneError;
        if (const int error = copyData(from, to, status.st_size)) return error;
    }
    // The new file's mode was narrowed by the umask; times follow the source.
    if (::fchmod(to, status.st_mode & 07777) != 0) return errno;
    // Set after the data, because writing would change the modification time again.
    const struct timespec times[2] = {status.st_atim, status.st_mtim};
    if (::futimens(to, times) != 0) return errno;
    return 0;
}

}  // namespace

std::string clonefile(const std::string& source, const std::string& destination) {
    const auto fail = [&](int error) {
        return WrappedError::POSIX(error, fmt::format("clonefile(_:to:), copyfile ({}, {})", source, destination));
    };
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) throw fail(errno);
    struct stat status {};
    if (::fstat(from.get(), &status) != 0) throw fail(errno);
    // Directories, devices and pipes are refused before the destination is touched.
    if (!S_ISREG(status.st_mode)) throw fail(EINVAL);
    if (::unlink(destination.c_str()) != 0 && errno != ENOENT) throw fail(errno);
    // O_EXCL makes this fail if something has appeared at the path since the unlink, so no other
    // file is overwritten and no link followed.
    FileDescriptor to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, status.st_mode & 07777));
    if (to.get() < 0) throw fail(errno);
    int error = cloneInto(from.get(), to.get(), status);
    // A delayed write error may surface only at close. An earlier error is kept, as it is closer
    // to the cause.
    if (to.close() != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(destination.c_str());
        throw fail(error);
    }
    return destination;
}

}  // namespace tessiva
