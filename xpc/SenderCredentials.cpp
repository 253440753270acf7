/*
 * Reads bytes from a Unix socket together with the pid of the process that wrote them, as the
 * kernel reports it. Credentials must be switched on for the socket before data arrives, or a read
 * carries no sender. Descriptors that come with the bytes are closed within the same read.
 */
#include "xpc/SenderCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessiva::xpc {

bool passSenderCredentials(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

SenderRead receiveFromSender(int fd, char* buffer, size_t size) {
    iovec io{buffer, size};
    // Room for the credentials and a few descriptors: a peer that sends descriptors
    // gets them closed here, never kept.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(16 * sizeof(int))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    SenderRead read;
    do {
        // An empty socket gives count -1 with EAGAIN instead of blocking, and the caller waits
        // again. Received descriptors are close-on-exec, so a program started before the loop
        // below closes them does not inherit them.
        read.count = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (read.count < 0 && errno == EINTR);
    if (read.count < 0) {
        read.error = errno;
        return read;
    }
    for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
        if (part->cmsg_level != SOL_SOCKET) continue;
        if (part->cmsg_type == SCM_CREDENTIALS && part->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(part), sizeof credentials);
            read.sender = credentials.pid;
        } else if (part->cmsg_type == SCM_RIGHTS) {
            // cmsg_len includes the header: two 4-byte descriptors leave 8 bytes of payload, so
            // count is 2.
            const size_t count = (part->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int descriptor = -1;
                std::memcpy(&descriptor, CMSG_DATA(part) + i * sizeof(int), sizeof descriptor);
                if (descriptor >= 0) ::close(descriptor);
            }
        }
    }
    return read;
}

}  // namespace tessiva::xpc
