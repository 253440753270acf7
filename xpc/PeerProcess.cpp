/*
 * Identifies the process behind a connected socket and holds a pidfd for it. ofSocket() records
 * pid and uid first, then the descriptor, and returns early with error_ set if a step fails. The
 * object owns the descriptor: moves hand it over, and the destructor closes it.
 */
#include "xpc/PeerProcess.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace tessiva::xpc {

PeerProcess::~PeerProcess() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

PeerProcess::PeerProcess(PeerProcess&& other) noexcept
    : pid_(other.pid_), uid_(other.uid_), pidfd_(std::exchange(other.pidfd_, -1)), error_(std::move(other.error_)) {}

PeerProcess& PeerProcess::operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0) ::close(pidfd_);
        pid_ = other.pid_;
        uid_ = other.uid_;
        pidfd_ = std::exchange(other.pidfd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

PeerProcess PeerProcess::ofSocket(int fd) {
    PeerProcess peer;
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0) {
        peer.error_ = std::string("no peer credentials: ") + std::strerror(errno);
        return peer;
    }
    peer.pid_ = credentials.pid;
    peer.uid_ = credentials.uid;
    int pidfd = -1;
    // getsockopt() writes the length back, so it is set anew for the int.
    length = sizeof pidfd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0 || pidfd < 0) {
        // Older kernels: pin the pid now, while the peer still holds its end.
        pidfd = static_cast<int>(::syscall(SYS_pidfd_open, credentials.pid, 0));
    }
    if (pidfd < 0) {
        peer.error_ = std::string("cannot pin the peer process: ") + std::strerror(errno);
        return peer;
    }
    peer.pidfd_ = pidfd;
    return peer;
}

bool PeerProcess::alive() const {
    // poll() skips negative descriptors and would return 0, which reads as alive below.
    if (pidfd_ < 0) return false;
    pollfd exited{pidfd_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&exited, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // With a zero timeout, 0 means no exit yet; 1 means the process ended, and an error also
    // counts as not alive.
    return ready == 0;
}

}  // namespace tessiva::xpc
