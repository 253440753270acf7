/*
 * Turns the results of open, read, lseek, write and stat into plain return values or exceptions.
 * The functions share no state: a descriptor from openFile goes to the reading, seeking and
 * writing calls, and closing it is left to the caller. The path given along with a descriptor is
 * used just for the error text.
 */
#include "shared/posix/PosixFile.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "shared/errors/Error.h"

namespace tessiva {

int openFile(const std::string& path, int flags, mode_t mode, std::string_view function) {
    // O_CLOEXEC is added whatever flags the caller passes, so a program started later does not
    // inherit the descriptor.
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0) {
        // Saved first, since building the message may itself change errno.
        const int error = errno;
        throw WrappedError::POSIX(error, fmt::format("{}: open ({})", function, path));
    }
    return fd;
}

size_t readData(std::span<uint8_t> buffer, int fd, std::string_view path, std::string_view function) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count < 0) {
        const int error = errno;
        throw WrappedError::POSIX(error, fmt::format("{}: read ({})", function, path));
    }
    // May be less than the buffer holds; a caller that needs more has to call again.
    return static_cast<size_t>(count);
}

off_t seekFile(int fd, std::string_view path, off_t offset, int whence, std::string_view function) {
    const off_t position = ::lseek(fd, offset, whence);
    if (position < 0) {
        const int error = errno;
        throw WrappedError::POSIX(error, fmt::format("{}: lseek ({}, {}, {})", function, path, offset, whence));
    }
    return position;
}

size_t writeData(std::span<const uint8_t> buffer, int fd, std::string_view path, ByteRange range,
                 std::string_view function) {
    const size_t total = range.size();
    // Comes before the bounds check, so an empty range returns 0 even when it lies past the
    // buffer, such as {5, 5} over 3 bytes.
    if (total == 0) return 0;
    // A reversed range gets this far because its unsigned size wraps to a huge number, not 0.
    if (range.lowerBound > range.upperBound || range.upperBound > buffer.size()) {
        throw WrappedError::POSIX(EINVAL, fmt::format("{}: write ({})", function, path));
    }
    size_t written = 0;
    while (written < total) {
        const ssize_t count = ::write(fd, buffer.data() + range.lowerBound + written, total - written);
        if (count <= 0) {
            // A write of nothing leaves errno as it was; name it for what it is.
            const int error = count == 0 ? EIO : errno;
            throw WrappedError::POSIX(error, fmt::format("{}: write ({})", function, path));
        }
        written += static_cast<size_t>(count);
    }
    return total;
}

struct stat statFile(const std::string& path, std::string_view function) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        throw WrappedError::POSIX(error, fmt::format("{}: stat ({})", function, path));
    }
    return status;
}

}  // namespace tessiva
