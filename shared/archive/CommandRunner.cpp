/*
 * Starts a program directly with posix_spawn, collects its output through a pipe when asked to,
 * waits for it and reduces its end to one number. cliUtilText builds on cliUtil and adds the
 * decoding. With capture on, a call lasts until the last copy of the pipe's write end is closed,
 * so a background child that inherits it can prolong the call.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/archive/SystemUtil.h"
#include "shared/logger/Logger.h"
#include "shared/strings/Utf8.h"

extern char** environ;

namespace tessiva::SystemUtil {
namespace {

// Ties the spawn actions to a scope, so they are released on each way out of cliUtil.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::pair<int, std::optional<Bytes>> cliUtil(const std::string& path, const std::vector<std::string>& arguments,
                                              const std::optional<std::string>& currentDirPath, bool output) {
    auto launchFailed = [](int error) {
        LogError(fmt::format("Error occured: {}", std::strerror(error)));
        return std::pair<int, std::optional<Bytes>>{kLaunchFailed, std::nullopt};
    };
    int fds[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the tool; the copies made by dup2 lose the flag
    // and stay open as its standard output and error.
    if (output && ::pipe2(fds, O_CLOEXEC) != 0) return launchFailed(errno);
    SpawnActions spawn;
    // Applies to the child alone; changing this process's own folder would affect its other
    // threads.
    if (currentDirPath) posix_spawn_file_actions_addchdir_np(&spawn.actions, currentDirPath->c_str());
    if (output) {
        posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&spawn.actions, fds[1], STDERR_FILENO);
    }
    // Holds borrowed pointers into `path` and `arguments`, ended by the null that posix_spawn
    // needs.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the result, not in errno, and PATH is not searched.
    const int rc = ::posix_spawn(&pid, path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    // While this process held a write end, the read loop below would never see the end of the
    // output.
    if (output) ::close(fds[1]);
    if (rc != 0) {
        if (output) ::close(fds[0]);
        return launchFailed(rc);
    }
    std::optional<Bytes> captured;
    int readError = 0;
    if (output) {
        // Read to the end before waiting, so a tool that prints more than a pipe holds
        // cannot block.
        captured.emplace();
        std::uint8_t buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // Kept for later instead of returning, so that the child is still waited for and
            // leaves no zombie.
            if (n < 0) readError = errno;
            if (n <= 0) break;
            captured->insert(captured->end(), buffer, buffer + n);
        }
        ::close(fds[0]);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (readError) return launchFailed(readError);
    // An exit with 3 gives 3; a tool killed by signal 9 gives 137.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status;
    return {code, std::move(captured)};
}

std::pair<int, std::optional<std::string>> cliUtilText(const std::string& path,
                                                        const std::vector<std::string>& arguments,
                                                        const std::optional<std::string>& currentDirPath,
                                                        bool output) {
    auto [code, bytes] = cliUtil(path, arguments, currentDirPath, output);
    // No bytes means either that no capture was asked for or that the launch failed; the code
    // tells which.
    if (!bytes) return {code, std::nullopt};
    std::string text(bytes->begin(), bytes->end());
    if (!isValidUtf8(text)) return {code, std::nullopt};
    return {code, std::move(text)};
}

bool rootPrivileges() { return ::geteuid() == 0; }

}  // namespace tessiva::SystemUtil
