// watchdog <bundle path> <pid>
// Waits until process <pid> has ended, then starts <bundle path>/bin/tessiva again,
// detached from this process. Used by the main program to restart itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

constexpr int kUsage = 30;  // wrong arguments
constexpr int kFailure = 1;

bool parsePid(const char* text, pid_t& pid) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value <= 1 || value > 4194304) return false;
    pid = static_cast<pid_t>(value);
    return true;
}

// Blocks until the process has ended. A pidfd pins the process, so a reused pid
// cannot keep us waiting for a stranger.
bool waitForExit(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;  // already gone
    pollfd pfd{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&pfd, 1, -1);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    return rc > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: watchdog <bundle path> <pid>\n");
        return kUsage;
    }
    pid_t pid = 0;
    if (!parsePid(argv[2], pid)) {
        std::fprintf(stderr, "watchdog: not a process id: %s\n", argv[2]);
        return kUsage;
    }
    const std::string program = std::string(argv[1]) + "/bin/tessiva";
    if (::access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "watchdog: cannot run %s: %s\n", program.c_str(), std::strerror(errno));
        return kFailure;
    }
    if (!waitForExit(pid)) {
        std::fprintf(stderr, "watchdog: cannot watch process %d: %s\n", pid, std::strerror(errno));
        return kFailure;
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // The program starts with the standard streams alone, whoever started us.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char* const args[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = 0;
    const int rc = ::posix_spawn(&child, program.c_str(), &actions, &attributes, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        std::fprintf(stderr, "watchdog: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
        return kFailure;
    }
    return 0;
}
