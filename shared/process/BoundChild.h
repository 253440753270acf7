#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace tessiva {

// What a bound child gets as standard input and output: a descriptor of ours, or (-1)
// the same as this process.
struct ChildStreams {
    int input = -1;
    int output = -1;
};

// Starts `path` with `args` as a child that cannot outlive this process, however it
// ends (SIGKILL included, and at the very moment of the start): the child asks for
// SIGKILL at its parent's death before anything else, then checks that its parent is
// still this process. It starts with no blocked signal and every signal at its default,
// so it answers SIGTERM even when this process blocks its stop signals. `environment`:
// its "NAME=value" entries, or nothing for this process's own. The thread that calls
// this must outlive the child (the kernel ties the death signal to that thread).
// Returns the pid, or -1 with `error` set when the program cannot be started.
pid_t startBoundChild(const std::string& path, const std::vector<std::string>& args,
                      const std::optional<std::vector<std::string>>& environment, const ChildStreams& streams,
                      std::error_code& error);

}  // namespace tessiva
