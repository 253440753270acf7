#include "platform/urlfiltermanager/linux/ProviderProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "shared/posix/FileDescriptor.h"

extern char** environ;

namespace tessiva::platform {
namespace {

[[noreturn]] void fail(int error, const std::string& what) { throw std::system_error(error, std::generic_category(), what); }

// Spawn attributes: an empty signal mask and default handlers for the signals a parent
// may have changed.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace

ProviderProcess::ProviderProcess(const ProviderLaunch& launch, const runtime::Strand& strand)
    : channel_(strand), endWatch_(strand) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) fail(errno, "socketpair");
    FileDescriptor ours(ends[0]), theirs(ends[1]);

    std::vector<std::string> argvStrings{launch.program.string()};
    argvStrings.insert(argvStrings.end(), launch.arguments.begin(), launch.arguments.end());
    std::vector<char*> argv;
    for (auto& arg : argvStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, theirs.get(), STDOUT_FILENO);
    SpawnAttributes attributes;
    const int spawned = ::posix_spawn(&pid_, launch.program.c_str(), &actions, attributes.get(), argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) fail(spawned, launch.program.string());
    theirs.close();

    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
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
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
}

std::string describeWaitStatus(int status) {
    if (WIFSIGNALED(status)) {
        return "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "exited with code " + std::to_string(WEXITSTATUS(status));
}

}  // namespace tessiva::platform
