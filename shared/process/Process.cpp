/*
 * Launches a tool with posix_spawn and follows it to its end on a detached thread. Output for
 * which the caller gave no pipe goes to a default pipe, and the thread splits it into log lines
 * before it reaps the child. It then hands the exit status to the Task, whose mutex and condition
 * variable pass it on to waiting callers. A launch that fails is logged and gives a null Task.
 */
#include "shared/process/Process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "shared/logger/Logger.h"
#include "shared/process/OutputLines.h"

extern char** environ;

namespace tessiva {

namespace {

std::string toolName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The S_ISREG test is needed because access with X_OK also succeeds for a directory that can be
// searched.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string joined(const std::optional<std::vector<std::string>>& args) {
    std::string text;
    if (!args) return text;
    for (const auto& arg : *args) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

// Spawn attributes that are released however the launch ends.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// A child ended by a signal gives the bare signal number, so SIGTERM yields 15.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return WTERMSIG(status);
    return status;
}

}  // namespace

bool Task::isRunning() const {
    std::lock_guard guard(mutex_);
    return running_;
}

int Task::terminationStatus() const {
    std::lock_guard guard(mutex_);
    return status_;
}

void Task::waitUntilExit() const {
    std::unique_lock guard(mutex_);
    // The predicate makes the call return at once when the task has already ended, and guards
    // against spurious wakeups.
    exited_.wait(guard, [this] { return !running_; });
}

// Status and flag change under one lock, so a thread that sees the task as ended also sees its
// final status.
void Task::finished(int status) {
    std::lock_guard guard(mutex_);
    status_ = status;
    running_ = false;
    exited_.notify_all();
}

std::shared_ptr<Task> Task::run(const std::string& path, const std::optional<std::vector<std::string>>& args,
                                const std::optional<std::string>& workdir, std::shared_ptr<Pipe> inpipe,
                                std::shared_ptr<Pipe> outpipe, std::shared_ptr<Pipe> errpipe, bool wait) {
    return run(path, args, workdir, std::move(inpipe), std::move(outpipe), std::move(errpipe), wait, Logging{});
}

std::shared_ptr<Task> Task::run(const std::string& path, const std::optional<std::vector<std::string>>& args,
                                const std::optional<std::string>& workdir, std::shared_ptr<Pipe> inpipe,
                                std::shared_ptr<Pipe> outpipe, std::shared_ptr<Pipe> errpipe, bool wait,
                                Logging logging) {
    const std::string tool = toolName(path);
    // Used for each message below, so the arguments stay out of the error records too when they
    // are not to be logged.
    const std::string shownArgs = logging.arguments ? joined(args) : std::string("(arguments not logged)");
    if (!isExecutableFile(path)) {
        LogError("File " + path + " can not be executed");
        return nullptr;
    }
    std::shared_ptr<Pipe> defaultPipe;
    try {
        defaultPipe = std::make_shared<Pipe>();
    } catch (const std::exception& error) {
        LogError("Failed to run `" + path + " " + shownArgs + "`. " + error.what());
        return nullptr;
    }
    // True when at least one stream goes to the default pipe. With neither pipe given, both
    // streams share it and their lines mix in the order they are written.
    const bool logOutput = !outpipe || !errpipe;
    const Pipe& errTarget = errpipe ? *errpipe : *defaultPipe;
    const Pipe& outTarget = outpipe ? *outpipe : *defaultPipe;

    SpawnActions spawn;
    if (inpipe) posix_spawn_file_actions_adddup2(&spawn.actions, inpipe->readFd(), STDIN_FILENO);
    // The pipe descriptors themselves are close-on-exec, but the copies made by dup2 are not, so
    // the tool keeps just its standard streams from these pipes.
    posix_spawn_file_actions_adddup2(&spawn.actions, outTarget.writeFd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, errTarget.writeFd(), STDERR_FILENO);
    if (workdir) posix_spawn_file_actions_addchdir_np(&spawn.actions, workdir->c_str());

    // By convention the first argument is the program itself.
    std::vector<std::string> argvText{path};
    if (args) argvText.insert(argvText.end(), args->begin(), args->end());
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    LogInfo("Running " + path + " " + shownArgs + " " + (workdir ? " in " + *workdir : std::string()));
    pid_t pid = -1;
    // Without attributes the child keeps the signal mask of the calling thread.
    const int error = ::posix_spawn(&pid, path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    // The child holds its own copies; ours would keep the readers from seeing the end.
    defaultPipe->closeWrite();
    if (outpipe) outpipe->closeWrite();
    if (errpipe) errpipe->closeWrite();
    // The write end stays open for the caller, who has to close it before the tool can see the end
    // of its input.
    if (inpipe) inpipe->closeRead();
    // Tested after the closing above, so a reader of the caller's pipes gets its end of file even
    // when the spawn failed.
    if (error != 0) {
        LogError("Failed to run `" + path + " " + shownArgs + "`. " + std::strerror(error));
        return nullptr;
    }

    auto task = std::make_shared<Task>(pid);
    // Reads the unclaimed output to its end, then reaps this child (never any other).
    const bool keepOutput = logging.output;
    // The captured `task` keeps the object alive until the child is reaped, even when the caller
    // drops its own pointer.
    std::thread([task, path, tool, logOutput, keepOutput, defaultPipe = std::move(defaultPipe)] {
        if (logOutput) {
            // Lines that are not to be logged are still read and dropped; otherwise the child
            // would block on a full pipe.
            OutputLines lines(tool, [keepOutput](const std::string& line) {
                if (keepOutput) LogInfo(line);
            });
            char buffer[4096];
            for (;;) {
                const ssize_t got = ::read(defaultPipe->readFd(), buffer, sizeof buffer);
                if (got < 0 && errno == EINTR) continue;
                // Both the end of the output and a read error stop the loop, and the child is
                // reaped in either case.
                if (got <= 0) break;
                lines.feed(std::string_view(buffer, static_cast<size_t>(got)));
            }
            lines.finish();
        }
        int status = 0;
        // Waits for this pid alone, so the children of other tasks are left to their own threads.
        while (::waitpid(task->pid_, &status, 0) < 0 && errno == EINTR) {
        }
        const int result = decodeStatus(status);
        LogInfo(path + " (pid: " + std::to_string(task->pid_) + ") returned " + std::to_string(result));
        // Comes after the log record, so whoever waits for the exit finds the record already
        // written.
        task->finished(result);
    }).detach();
    // Nothing here reads a pipe the caller passed in. With `wait` set, output sent there has to
    // fit into the pipe or be read by another thread, or the child never finishes.
    if (wait) task->waitUntilExit();
    return task;
}

}  // namespace tessiva
