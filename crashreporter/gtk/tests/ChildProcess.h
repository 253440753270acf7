#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessiva::crashreporter::guitest {

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    // Everything the child writes until it closes its output.
    std::string readToEnd();
    // Its exit status, or -signal when a signal ended it.
    int wait();
};

// Starts `argv` with the environment changed by `set` (a value) and `unset` (nothing).
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env = {});

// Runs a command to its end; its standard output.
std::string runCommand(const std::vector<std::string>& argv);

}  // namespace tessiva::crashreporter::guitest
