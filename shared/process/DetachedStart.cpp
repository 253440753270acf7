/*
 * Starts a program in its own session and leaves a detached thread to reap it. The descriptors and
 * signal state of the child are described first in two spawn objects, which posix_spawn applies in
 * the child before the program runs. The caller gets the pid at once, while the exit is reported
 * later from the waiting thread.
 */
#include "shared/process/DetachedStart.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace tessiva {

namespace {

// Exit code 3 stays 3, while death by SIGKILL (9) gives 128 + 9 = 137.
int exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

}  // namespace

pid_t startDetached(const std::string& path, const std::vector<std::string>& args, std::error_code& error,
                    std::function<void(pid_t pid, int status)> onExit) {
    error.clear();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    // Nothing of ours either: a descriptor it kept (a peer's connection, a lock) would
    // outlive this process in it.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Programs that wait for their stop signals block them in every thread; the child
    // must not inherit that, nor ignored signals.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default set prepared above take effect only because their flags are named
    // here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> texts{path};
    texts.insert(texts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into `texts`, which must not change until the spawn is done.
    for (auto& text : texts) argv.push_back(text.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = std::error_code(rc, std::generic_category());
        return -1;
    }
    // Captures by value, as the thread outlives this call.
    std::thread([pid, onExit = std::move(onExit)] {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        // When waitpid fails there is no status to report, and onExit is not called.
        if (waited == pid && onExit) onExit(pid, exitCode(status));
    }).detach();
    return pid;
}

}  // namespace tessiva
