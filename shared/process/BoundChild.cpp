#include "shared/process/BoundChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace tessiva {
namespace {

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

// In the child: `fd` becomes `target` and stays open across the exec.
bool place(int fd, int target) {
    if (fd < 0) return true;
    if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
    return ::dup2(fd, target) == target;
}

// Runs in the forked child of a process with other threads: system calls only, no
// allocation, no lock. Never returns.
[[noreturn]] void becomeChild(pid_t parent, const char* path, char* const* argv, char* const* envp,
                              const ChildStreams& streams, int report) {
    // A parent killed between the fork and this call sends nothing: the child is then
    // someone else's, and ends.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    int error = 0;
    if (!place(streams.input, STDIN_FILENO) || !place(streams.output, STDOUT_FILENO) ||
        ::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        error = errno;
    } else {
        ::execve(path, argv, envp);
        error = errno;
    }
    [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

pid_t startBoundChild(const std::string& path, const std::vector<std::string>& args,
                      const std::optional<std::vector<std::string>>& environment, const ChildStreams& streams,
                      std::error_code& error) {
    error.clear();
    std::vector<std::string> argvTexts{path};
    argvTexts.insert(argvTexts.end(), args.begin(), args.end());
    auto argv = pointers(argvTexts);
    std::vector<std::string> envTexts = environment.value_or(std::vector<std::string>{});
    auto envp = pointers(envTexts);

    // The child tells why its exec failed through this pipe; an exec that succeeds
    // closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::error_code(errno, std::generic_category());
        return -1;
    }
    const pid_t parent = ::getpid();
    // No handler of ours may run in the child before it has put the defaults back.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) becomeChild(parent, path.c_str(), argv.data(), environment ? envp.data() : environ, streams, report[1]);
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        error = std::error_code(forkError, std::generic_category());
        return -1;
    }
    int childError = 0;
    ssize_t got = 0;
    while ((got = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        error = std::error_code(childError, std::generic_category());
        return -1;
    }
    return pid;
}

}  // namespace tessiva
