#pragma once

#include <sys/types.h>

#include <string>

namespace tessiva::xpc {

// The process at the other end of a socket, as the kernel reports it, pinned by a
// pidfd so that a reused pid can never stand for it.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(PeerProcess&& other) noexcept;
    PeerProcess& operator=(PeerProcess&& other) noexcept;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // SO_PEERCRED, and the peer's pidfd (SO_PEERPIDFD, else pidfd_open right away).
    // On failure `known()` is false and `error()` says why.
    static PeerProcess ofSocket(int fd);

    bool known() const { return pidfd_ >= 0; }
    pid_t pid() const { return pid_; }
    uid_t uid() const { return uid_; }
    int pidfd() const { return pidfd_; }
    const std::string& error() const { return error_; }

    // Whether the pinned process is still running: its pidfd turns readable when it
    // ends, before its parent reaps it and the pid number can go to another process.
    bool alive() const;

private:
    pid_t pid_ = 0;
    uid_t uid_ = static_cast<uid_t>(-1);
    int pidfd_ = -1;
    std::string error_;
};

}  // namespace tessiva::xpc
