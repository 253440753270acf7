#include "platform/urlhandler/SingleInstance.h"
#include "shared/posix/UnixSocketAddress.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/instancelock/InstanceLock.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAck = "ok\n";
constexpr int kIoTimeoutMs = 2000;

std::system_error systemError(const std::string& what) { return {errno, std::generic_category(), what}; }


bool peerIs(int fd, uid_t expected) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == expected;
}

void setTimeouts(int fd) {
    timeval timeout{kIoTimeoutMs / 1000, (kIoTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Reads until the peer closes its side; nothing when it sends too much or stalls.
std::optional<std::string> readAll(int fd, size_t limit) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return data;
        if (data.size() + static_cast<size_t>(n) > limit) return std::nullopt;
        data.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

std::unique_ptr<SingleInstance> SingleInstance::claim(const fs::path& folder, const std::string& name,
                                                      uid_t expectedPeer) {
    const fs::path lockPath = lockFile(folder, name);
    const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0) throw systemError("cannot open " + lockPath.string());
    // An open-file-description lock: other programs can test it (F_OFD_GETLK) or wait
    // for its end (F_OFD_SETLKW with a read lock) without ever holding it themselves.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(lockFd, F_OFD_SETLK, &whole) != 0) {
        const int error = errno;
        ::close(lockFd);
        if (error == EAGAIN || error == EACCES) return nullptr;
        errno = error;
        throw systemError("cannot lock " + lockPath.string());
    }
    const fs::path socketPath = folder / (name + ".sock");
    sockaddr_un address{};
    if (!unixSocketAddress(socketPath, address)) {
        ::close(lockFd);
        throw std::system_error(ENAMETOOLONG, std::generic_category(), socketPath.string());
    }
    // We hold the lock, so a socket left there belongs to an instance that has ended.
    ::unlink(socketPath.c_str());
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd, 8) != 0) {
        const int error = errno;
        if (listenFd >= 0) ::close(listenFd);
        ::close(lockFd);
        errno = error;
        throw systemError("cannot listen on " + socketPath.string());
    }
    ::chmod(socketPath.c_str(), 0600);
    return std::unique_ptr<SingleInstance>(new SingleInstance(socketPath, lockFd, listenFd, expectedPeer));
}

fs::path SingleInstance::lockFile(const fs::path& folder, const std::string& name) {
    return folder / (name + ".lock");
}

bool SingleInstance::isClaimed(const fs::path& folder, const std::string& name) {
    return isInstanceLockHeld(lockFile(folder, name));
}

SingleInstance::SingleInstance(fs::path socketPath, int lockFd, int listenFd, uid_t expectedPeer)
    : socketPath_(std::move(socketPath)), lockFd_(lockFd), listenFd_(listenFd), expectedPeer_(expectedPeer) {
    if (::pipe2(wakeFd_, O_CLOEXEC) != 0) throw systemError("pipe");
}

SingleInstance::~SingleInstance() {
    if (thread_.joinable()) {
        const char stop = 'x';
        [[maybe_unused]] auto written = ::write(wakeFd_[1], &stop, 1);
        thread_.join();
    }
    ::unlink(socketPath_.c_str());
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
    ::close(lockFd_);
}

void SingleInstance::serve(UrlsHandler handler) {
    handler_ = std::move(handler);
    thread_ = std::thread([this] { acceptLoop(); });
}

void SingleInstance::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        handle(connection);
        ::close(connection);
    }
}

void SingleInstance::handle(int connection) {
    if (!peerIs(connection, expectedPeer_)) {
        LogWarn("Refused a URL hand-over from another user");
        return;
    }
    setTimeouts(connection);
    const auto data = readAll(connection, kMaxHandOverBytes);
    if (!data) {
        LogWarn("Refused an incomplete or oversized URL hand-over");
        return;
    }
    std::vector<std::string> urls;
    size_t start = 0;
    while (start < data->size()) {
        size_t end = data->find('\n', start);
        if (end == std::string::npos) end = data->size();
        if (end > start) urls.emplace_back(data->substr(start, end - start));
        start = end + 1;
    }
    writeAll(connection, kAck);
    if (handler_) handler_(std::move(urls));
}

bool SingleInstance::handOver(const fs::path& folder, const std::string& name, const std::vector<std::string>& urls,
                              uid_t expectedPeer) {
    std::string message;
    for (const auto& url : urls) {
        if (url.find('\n') != std::string::npos) continue;  // cannot be framed; the receiver would split it
        message += url + "\n";
    }
    if (message.size() > kMaxHandOverBytes) return false;
    sockaddr_un address{};
    if (!unixSocketAddress(folder / (name + ".sock"), address)) return false;
    // The running instance may hold the lock a moment before it listens.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        bool delivered = false;
        if (peerIs(fd, expectedPeer)) {
            setTimeouts(fd);
            if (writeAll(fd, message) && ::shutdown(fd, SHUT_WR) == 0) {
                const auto answer = readAll(fd, kAck.size());
                delivered = answer && *answer == kAck;
            }
        } else {
            LogWarn("The instance socket belongs to another user");
        }
        ::close(fd);
        return delivered;
    }
    return false;
}

}  // namespace tessiva::platform
