/*
 * Passes notification names between processes as datagrams on Unix sockets that share one folder.
 * The first addObserver binds this center's socket and starts a thread, which polls the socket and
 * an eventfd used to stop it. That thread matches arriving names against observers_, which mutex_
 * guards, and runs the callbacks without the lock. Posting needs no observer: it opens a socket of
 * its own and sends the name to the sockets found in the folder.
 */
#include "shared/notifications/NotificationCenter.h"
#include "shared/posix/UnixSocketAddress.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva {

namespace {

// Ends the socket names made by startReceiving and is what post looks for, so both must use the
// same suffix.
constexpr std::string_view kSocketSuffix = ".notify";

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void ensurePrivateFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, "mkdir (" + folder.string() + ")");
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) fail(errno, "lstat (" + folder.string() + ")");
    // lstat does not follow links, so a symbolic link fails the directory test. Any permission bit
    // for group or others is refused: 0755 & 077 leaves 055, while 0700 leaves 0.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        fail(EPERM, "not a private folder of this user: " + folder.string());
    }
}


}  // namespace

NotificationCenter::NotificationCenter(std::filesystem::path folder) : folder_(std::move(folder)) {
    ensurePrivateFolder(folder_);
}

// The thread must be joined before its descriptors are closed, since it polls them without a lock.
// The join also waits for a running callback, so a center must not be destroyed on its own
// receiving thread.
NotificationCenter::~NotificationCenter() {
    if (receiver_.joinable()) {
        const uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        receiver_.join();
    }
    if (socket_ >= 0) {
        ::close(socket_);
        ::unlink(socketPath_.c_str());
    }
    if (stop_ >= 0) ::close(stop_);
}

uint64_t NotificationCenter::addObserver(const std::string& name, Callback callback) {
    std::lock_guard guard(mutex_);
    // A center that only posts never binds a socket. If binding fails, the exception leaves
    // socket_ at -1 and no observer added, and the next call tries again.
    if (socket_ < 0) startReceiving();
    const uint64_t token = nextToken_++;
    observers_.emplace(token, std::make_pair(name, std::make_shared<Callback>(std::move(callback))));
    return token;
}

// An unknown token is ignored. A callback that receive() has already picked out may still run
// after this returns, so it must not depend on things freed right after removal.
void NotificationCenter::removeObserver(uint64_t token) {
    std::lock_guard guard(mutex_);
    observers_.erase(token);
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard guard(mutex_);
    size_t count = 0;
    for (const auto& [token, observer] : observers_) count += observer.first == name;
    return count;
}

// Runs with mutex_ held by addObserver. The counter is shared by the centers of the process, so
// process 812 names its first two sockets "812-0.notify" and "812-1.notify".
void NotificationCenter::startReceiving() {
    static std::atomic<unsigned> sequence{0};
    socketPath_ = folder_ / fmt::format("{}-{}{}", ::getpid(), sequence++, kSocketSuffix);
    sockaddr_un address{};
    if (!unixSocketAddress(socketPath_, address)) fail(ENAMETOOLONG, "socket path " + socketPath_.string());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(errno, "socket");
    ::unlink(socketPath_.c_str());
    // bind fails on an existing path, so a socket left by an ended process with the same pid has
    // to be unlinked first.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved because the clean-up calls may overwrite errno.
        const int error = errno;
        ::close(fd);
        fail(error, "bind (" + socketPath_.string() + ")");
    }
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_ < 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(socketPath_.c_str());
        fail(error, "eventfd");
    }
    // Set before the thread starts, because receive() reads socket_ and stop_ without the lock.
    socket_ = fd;
    receiver_ = std::thread([this] { receive(); });
}

void NotificationCenter::receive() {
    // One byte more than the longest name: a longer datagram is cut to 4097 bytes and dropped
    // below, instead of passing as a valid name of 4096.
    std::vector<char> buffer(kMaxNameLength + 1);
    pollfd fds[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the socket, so names still waiting at shutdown are not delivered.
        if (fds[1].revents) return;
        const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got <= 0 || static_cast<size_t>(got) > kMaxNameLength) continue;
        const std::string name(buffer.data(), static_cast<size_t>(got));
        std::vector<std::shared_ptr<Callback>> matching;
        {
            // Only the pointers are copied under the lock. Callbacks may therefore add or remove
            // observers, which would deadlock if mutex_ were still held.
            std::lock_guard guard(mutex_);
            for (const auto& [token, observer] : observers_) {
                if (observer.first == name) matching.push_back(observer.second);
            }
        }
        for (const auto& callback : matching) (*callback)(name);
    }
}

void NotificationCenter::post(const std::string& name) const {
    if (name.empty() || name.size() > kMaxNameLength) {
        LogError(fmt::format("Notification name of {} bytes not posted", name.size()));
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        LogError(std::string("Cannot post a notification: socket: ") + std::strerror(errno));
        return;
    }
    std::error_code error;
    // The error_code forms do not throw: a folder that cannot be read simply ends the loop.
    for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto& path = entry->path();
        if (!path.string().ends_with(kSocketSuffix)) continue;
        sockaddr_un address{};
        if (!unixSocketAddress(path, address)) continue;
        // MSG_DONTWAIT keeps a receiver with a full queue from blocking the sender; that receiver
        // misses this name.
        const ssize_t sent = ::sendto(fd, name.data(), name.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                      reinterpret_cast<sockaddr*>(&address), sizeof address);
        // Nobody reads there any more: a process that ended without cleaning up.
        if (sent < 0 && errno == ECONNREFUSED) ::unlink(path.c_str());
    }
    ::close(fd);
}

}  // namespace tessiva
