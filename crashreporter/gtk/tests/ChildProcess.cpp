/*
 * Starts child processes with a pipe on their standard output, for callers that need the output
 * and the exit status. spawn returns a Child holding the read end; readToEnd must come before
 * wait, because wait closes that end. runCommand takes these steps in order and throws on a status
 * other than zero.
 */
#include "crashreporter/gtk/tests/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tessiva::crashreporter::guitest {

std::string Child::readToEnd() {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out, buffer, sizeof buffer)) != 0) {
        if (n < 0) {
            // A signal interrupted the read, so it is repeated; another error ends it with the
            // data so far.
            if (errno == EINTR) continue;
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

int Child::wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    // Exit code 3 gives 3; an end by SIGTERM gives -15.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        // Names listed in `env` are left out here, so a new value does not stand behind the old
        // one.
        if (!env.contains(text.substr(0, text.find('=')))) environment.push_back(text);
    }
    for (const auto& [name, value] : env)
        if (value) environment.push_back(name + "=" + *value);
    std::vector<char*> args, envp;
    // These pointers refer to the strings in argv and environment, which must stay unchanged until
    // posix_spawnp returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the child; the dup2 copy on its standard output
    // stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    Child child;
    const int rc = ::posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    child.out = pipeFds[0];
    return child;
}

std::string runCommand(const std::vector<std::string>& argv) {
    Child child = spawn(argv);
    std::string output = child.readToEnd();
    const int status = child.wait();
    if (status != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + std::to_string(status));
    return output;
}

}  // namespace tessiva::crashreporter::guitest
