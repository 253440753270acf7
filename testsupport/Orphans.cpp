/*
 * Finds this process's children through /proc and reaps those that appeared since the caller took
 * an earlier list. reapNewChildren takes a fresh list, waits for each newcomer through a pidfd and
 * then collects it with waitpid. Orphans of a killed program show up in that list only if a
 * Subreaper was alive when their parent ended.
 */
#include "testsupport/Orphans.h"

#include <dirent.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

namespace tessiva::testing {

Subreaper::Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
Subreaper::~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }

std::set<pid_t> children() {
    std::set<pid_t> found;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return found;
    while (dirent* task = ::readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        // The kernel lists children under the thread they belong to, so the file of each thread is
        // read.
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        for (pid_t pid = 0; list >> pid;) found.insert(pid);
    }
    ::closedir(tasks);
    return found;
}

void awaitEnd(pid_t pid) {
    // A pidfd turns readable when its process ends, which lets poll wait without reaping.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return;
    pollfd watched{pidfd, POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
}

void reapNewChildren(const std::set<pid_t>& before) {
    for (const pid_t child : children()) {
        if (before.count(child)) continue;
        awaitEnd(child);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace tessiva::testing
