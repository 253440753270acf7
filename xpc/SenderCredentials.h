#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace tessiva::xpc {

// Asks the kernel to attach the writing process's credentials to everything that
// arrives on a Unix stream socket. Set on a listening socket, its accepted sockets
// inherit it; a client sets it before it connects, so no byte arrives without them.
bool passSenderCredentials(int fd);

// One read of a socket that passes credentials. The kernel never joins the bytes of
// two different writers in one read, so `sender` names the process that wrote all of
// them (0 when the kernel attached none or the writer is outside our pid namespace).
struct SenderRead {
    ssize_t count = 0;  // bytes read; 0 at the end of the stream; -1 with `error`
    int error = 0;
    pid_t sender = 0;
};
SenderRead receiveFromSender(int fd, char* buffer, size_t size);

}  // namespace tessiva::xpc
