/*
 * Opens a path just long enough to ask the kernel what it is, and words the first obstacle found
 * as a sentence. Asking through the descriptor describes the very object that was opened, even if
 * the path changes meanwhile.
 */
#include "shared/files/LocalFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessiva::files {

std::optional<std::string> regularFileRefusal(const std::filesystem::path& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return path.string() + " cannot be opened: " + std::strerror(errno);
    struct stat st {};
    const int statted = ::fstat(fd, &st);
    // Saved because close may overwrite errno before the message is built.
    const int err = errno;
    ::close(fd);
    if (statted != 0) return path.string() + " cannot be read: " + std::strerror(err);
    if (S_ISDIR(st.st_mode)) return path.string() + " is a folder";
    if (S_ISFIFO(st.st_mode)) return path.string() + " is a named pipe";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return path.string() + " is a device";
    if (!S_ISREG(st.st_mode)) return path.string() + " is not a regular file";
    // A file of exactly the limit passes.
    if (static_cast<std::size_t>(st.st_size) > limit)
        return path.string() + " is larger than " + std::to_string(limit) + " bytes";
    return std::nullopt;
}

}  // namespace tessiva::files
