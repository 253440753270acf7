#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "shared/process/Pipe.h"

namespace tessiva {

// A launched command-line tool. Whatever the caller does with it, the child is reaped
// by its own pid once its output has been read to the end: no zombies are left.
class Task {
public:
    // Starts `path` with `args`, in `workdir` when given. Standard input is `inpipe` or
    // the caller's; standard output and error are the given pipes or, for the unclaimed
    // ones, a pipe whose lines are logged as "<tool>> <line>". With `wait`, returns after
    // the child has exited. Nothing when the tool is not executable or cannot be started.
    static std::shared_ptr<Task> run(const std::string& path, const std::optional<std::vector<std::string>>& args,
                                     const std::optional<std::string>& workdir, std::shared_ptr<Pipe> inpipe,
                                     std::shared_ptr<Pipe> outpipe, std::shared_ptr<Pipe> errpipe, bool wait);

    // What of a child goes into the log. A child whose arguments or output may hold
    // personal data is run with both off: its unclaimed output is read and dropped.
    struct Logging {
        bool arguments = true;
        bool output = true;
    };
    static std::shared_ptr<Task> run(const std::string& path, const std::optional<std::vector<std::string>>& args,
                                     const std::optional<std::string>& workdir, std::shared_ptr<Pipe> inpipe,
                                     std::shared_ptr<Pipe> outpipe, std::shared_ptr<Pipe> errpipe, bool wait,
                                     Logging logging);

    pid_t processIdentifier() const { return pid_; }
    bool isRunning() const;
    // The exit code, or the signal number for a child killed by a signal.
    int terminationStatus() const;
    void waitUntilExit() const;

    explicit Task(pid_t pid) : pid_(pid) {}

private:
    void finished(int status);

    pid_t pid_;
    mutable std::mutex mutex_;
    mutable std::condition_variable exited_;
    bool running_ = true;
    int status_ = 0;
};

}  // namespace tessiva
