#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace tessiva {

// Starts a program that is to outlive the moment, not to talk to its starter: its own
// session, standard streams on /dev/null, no other descriptor of ours, default signal
// mask and dispositions. A
// thread of this process waits for it by its pid, so it never stays a zombie; `onExit`
// (optional) then runs on that thread with its exit code, or 128 + the signal that
// ended it. Returns the pid, or -1 with `error` set when it cannot be started.
pid_t startDetached(const std::string& path, const std::vector<std::string>& args, std::error_code& error,
                    std::function<void(pid_t pid, int status)> onExit = {});

}  // namespace tessiva
