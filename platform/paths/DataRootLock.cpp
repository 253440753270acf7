/*
 * Claims a data root through a non-blocking lock and reports ownership, the current holder's name
 * or an error. The lock lives as long as the descriptor inside the returned object, so the caller
 * must keep that object while it uses the data root.
 */
#include "platform/paths/DataRootLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessiva::platform {
namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[512];
    off_t at = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
        at += got;
        // With full reads of 512 bytes the loop stops at 4608, the first total above 4096.
        if (text.size() > 4096) break;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

}  // namespace

DataRootLock::Outcome DataRootLock::claim(const std::filesystem::path& dataRoot, const std::string& whoAmI) {
    const auto path = dataRoot / kFileName;
    // Opened without O_TRUNC, because a start that loses the lock still has to read the holder's
    // name.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return Failed{"cannot open " + path.string() + ": " + std::strerror(errno)};
    // Zeroed start and length cover the whole file, and an open-file-description lock requires
    // l_pid to be 0.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Saved at once, since close may change errno.
        const int error = errno;
        if (error != EAGAIN && error != EACCES) {
            ::close(fd);
            return Failed{"cannot lock " + path.string() + ": " + std::strerror(error)};
        }
        std::string holder = readAll(fd);
        ::close(fd);
        // The holder writes its name just after taking the lock.
        if (holder.empty()) holder = "a program that has not said who it is yet";
        return HeldByOther{holder};
    }
    const std::string text = whoAmI + "\n";
    // Emptied first, so a shorter name leaves no tail of a longer earlier one.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        // The lock holds all the same; only the name a second start shows is missing.
    }
    return std::unique_ptr<DataRootLock>(new DataRootLock(fd));
}

DataRootLock::~DataRootLock() { ::close(fd_); }

}  // namespace tessiva::platform
