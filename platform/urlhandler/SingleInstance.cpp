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
#include "shared/logger/LogBursts.h"
#include "shared/logger/Logger.h"

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAck = "ok\n";
constexpr int kIoTimeoutMs = 2000;
// Refusals closer together than this are one burst, logged once.
constexpr auto kRefusalBurstQuiet = std::chrono::seconds(2);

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

namespace {

// Hand-overs are received side by side, each within its own time limit from its
// connection: a client that trickles its bytes or holds the socket open must not keep
// the next start from handing over.
class HandOvers {
public:
    // More clients at once than this drop the oldest: a start sends its URLs at once.
    static constexpr size_t kMaxClients = 16;

    explicit HandOvers(uid_t expectedPeer) : expectedPeer_(expectedPeer) {}
    ~HandOvers() {
        for (const auto& client : clients_) ::close(client.fd);
    }
    HandOvers(const HandOvers&) = delete;
    HandOvers& operator=(const HandOvers&) = delete;

    void accept(int listenFd) {
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) return;
        if (!peerIs(connection, expectedPeer_)) {
            refusals_.log("Refused a URL hand-over from another user", Clock::now());
            ::close(connection);
            return;
        }
        if (clients_.size() >= kMaxClients) drop(0, "Refused a URL hand-over: too many clients at once");
        clients_.push_back({connection, {}, Clock::now() + std::chrono::milliseconds(kIoTimeoutMs)});
    }

    // Drops the clients past their time, then appends the others to `fds`; the
    // milliseconds until the next one's time or burst of refusals ends, -1 when there
    // is none.
    int prepare(std::vector<pollfd>& fds) {
        const auto now = Clock::now();
        for (size_t i = clients_.size(); i-- > 0;) {
            if (clients_[i].deadline <= now) drop(i, "Refused an incomplete URL hand-over: it did not end in time");
        }
        long wait = -1;
        const auto untilMs = [&](Clock::duration left) {
            const long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (wait < 0 || ms < wait) wait = ms;
        };
        for (const auto& client : clients_) {
            fds.push_back({client.fd, POLLIN, 0});
            untilMs(client.deadline - now);
        }
        if (const auto burstLeft = refusals_.endQuietBursts(now)) untilMs(*burstLeft);
        return static_cast<int>(wait);
    }

    // Reads what the clients polled in `fds` from `first` on sent. Each hand-over that
    // ended is acknowledged and given to `handler` before its connection closes, so the
    // sender returns once it has been taken.
    void receive(const std::vector<pollfd>& fds, size_t first, const SingleInstance::UrlsHandler& handler) {
        // From the last, so that a client that leaves does not move those still to be read.
        for (size_t i = clients_.size(); i-- > 0;) {
            if (first + i < fds.size() && fds[first + i].revents != 0) read(i, handler);
        }
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd;
        std::string data;
        Clock::time_point deadline;
    };

    void read(size_t index, const SingleInstance::UrlsHandler& handler) {
        Client& client = clients_[index];
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n < 0) return drop(index, "Refused an incomplete URL hand-over");
            if (n == 0) break;
            if (client.data.size() + static_cast<size_t>(n) > SingleInstance::kMaxHandOverBytes)
                return drop(index, "Refused an oversized URL hand-over");
            client.data.append(buffer, static_cast<size_t>(n));
        }
        // Three bytes into an empty socket buffer: they go at once.
        writeAll(client.fd, kAck);
        if (handler) handler(urlLines(client.data));
        drop(index, nullptr);
    }

    void drop(size_t index, const char* why) {
        if (why) refusals_.log(why, Clock::now());
        ::close(clients_[index].fd);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    static std::vector<std::string> urlLines(const std::string& data) {
        std::vector<std::string> urls;
        size_t start = 0;
        while (start < data.size()) {
            size_t end = data.find('\n', start);
            if (end == std::string::npos) end = data.size();
            if (end > start) urls.emplace_back(data.substr(start, end - start));
            start = end + 1;
        }
        return urls;
    }

    uid_t expectedPeer_;
    std::vector<Client> clients_;
    LogBursts refusals_{[](const std::string& text) { LogWarn(text); }, kRefusalBurstQuiet};
};

}  // namespace

void SingleInstance::acceptLoop() {
    HandOvers handOvers(expectedPeer_);
    for (;;) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        const int wait = handOvers.prepare(fds);
        if (::poll(fds.data(), fds.size(), wait) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        handOvers.receive(fds, 2, handler_);
        if (fds[0].revents & POLLIN) handOvers.accept(listenFd_);
    }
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
