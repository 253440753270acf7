/*
 * Starts a provider program on one end of a socket pair and owns what is needed to talk to it, see
 * it end, kill it and reap it. The owner waits on the end watch and then calls reap(), which would
 * block while the program still runs. Reaping happens once, and from then on kill() does nothing.
 */
#include "platform/urlfiltermanager/linux/ProviderProcess.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shared/posix/FileDescriptor.h"
#include "shared/process/BoundChild.h"

namespace tessiva::platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

}  // namespace

ProviderProcess::ProviderProcess(const ProviderLaunch& launch, const runtime::Strand& strand)
    : channel_(strand), endWatch_(strand) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail(errno, "socketpair");
    FileDescriptor ours(ends[0]), theirs(ends[1]);

    std::error_code startError;
    pid_ = startBoundChild(launch.program.string(), launch.arguments, std::nullopt,
                           {.input = theirs.get(), .output = theirs.get()}, startError);
    if (pid_ < 0) fail(startError.value(), launch.program.string());
    // While this process held a copy of the program's end, the program's exit would not show as
    // end of file on ours.
    theirs.close();

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // A throwing constructor runs no destructor, so the child has to be killed and reaped here. It
    // is not yet reaped, so its pid cannot have been reused.
    if (pidfd < 0) {
        const int error = errno;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        fail(error, "pidfd_open");
    }
    endWatch_.assign(pidfd);
    // release() hands the descriptor to the channel, which closes it from now on.
    channel_.assign(asio::local::stream_protocol(), ours.release());
}

ProviderProcess::~ProviderProcess() {
    if (!reaped_) {
        kill();
        reap();
    }
}

void ProviderProcess::kill() {
    if (!reaped_ && endWatch_.is_open()) ::syscall(SYS_pidfd_send_signal, endWatch_.native_handle(), SIGKILL, nullptr, 0);
}

int ProviderProcess::reap() {
    int status = 0;
    if (reaped_) return status;
    // A signal can interrupt the wait, which then has to be repeated or the child would stay a
    // zombie.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

// Takes the raw status of waitpid: 256 reads as "exited with code 1".
std::string describeWaitStatus(int status) {
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace tessiva::platform
