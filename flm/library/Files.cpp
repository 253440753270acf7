/*
 * Replaces a file's content in one step and turns errno values into the library's typed errors.
 * New content goes to a temporary file, is flushed with fsync and then takes the target's name by
 * rename, so readers of the path meet the old content or the new. Failures after the open remove
 * the temporary file and leave through throwFileError.
 */
#include "flm/library/Files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "flm/library/Error.h"

namespace tessiva::flm::library {

[[noreturn]] void throwFileError(int err, const std::string& path, const std::string& what) {
    const std::string message = what + " " + path + ": " + std::strerror(err);
    if (err == ENOENT || err == ENOTDIR) throw errors::pathNotFound(path, message);
    if (err == EACCES || err == EPERM || err == EROFS) throw errors::pathDenied(path, message);
    if (err == EEXIST) throw errors::pathExists(path, message);
    if (err == ENOSPC || err == EFBIG || err == EDQUOT) throw errors::diskFull(message);
    throw errors::other(message);
}

void writeFileAtomically(const std::string& path, const std::string& content) {
    // Beside the target, because rename cannot cross file systems.
    const std::string temp = path + ".tmp-" + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throwFileError(errno, path, "Cannot create");
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            const int err = n < 0 ? errno : ENOSPC;
            ::close(fd);
            ::unlink(temp.c_str());
            throwFileError(err, path, "Cannot write");
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int err = errno;
        ::unlink(temp.c_str());
        throwFileError(err, path, "Cannot write");
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        throwFileError(err, path, "Cannot write");
    }
}


}  // namespace tessiva::flm::library
