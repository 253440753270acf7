#include "crashreporter/AnswerChannel.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tessiva::crashreporter {

AnswerChannel AnswerChannel::takeStandardOutput() {
    ::signal(SIGPIPE, SIG_IGN);
    const int answer = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // With descriptor 1 closed, /dev/null lands on it directly and must stay open:
    // otherwise the next file opened would become standard output.
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0 && devNull != STDOUT_FILENO) {
        ::dup2(devNull, STDOUT_FILENO);
        ::close(devNull);
    } else if (devNull == STDOUT_FILENO) {
        ::fcntl(devNull, F_SETFD, 0);
    }
    return AnswerChannel(answer);
}

AnswerChannel::~AnswerChannel() { close(); }

void AnswerChannel::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool AnswerChannel::write(std::string_view bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace tessiva::crashreporter
