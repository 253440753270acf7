/*
 * Owns the two descriptors of a pipe and closes each at most once. A reader sees the end of the
 * data when all write ends are closed, the one held here included, so closeWrite has to come
 * before gatherData.
 */
#include "shared/process/Pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "shared/errors/ErrorLogging.h"
#include "shared/errors/POSIXError.h"

namespace tessiva {

Pipe::Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_ = fds[0];
    write_ = fds[1];
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

// The -1 makes a second call, or the destructor, skip a number the system may have given out
// again.
void Pipe::closeRead() {
    if (read_ >= 0) ::close(read_);
    read_ = -1;
}

void Pipe::closeWrite() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
}

std::string Pipe::gatherData() {
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(read_, buffer, sizeof buffer);
        if (got > 0) {
            data.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            const int code = errno;
            // A code outside the known range is replaced by the last known one. The data read so
            // far is still returned.
            logError(POSIXError(code > 0 && code <= kPOSIXErrorLast ? code : kPOSIXErrorLast), "Reading data from pipe",
                     TESSIVA_HERE);
            break;
        }
    }
    return data;
}

}  // namespace tessiva
