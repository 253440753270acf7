#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace tessiva::testing {

// The id of the first visible window xdotool finds by `criteria` (such as "--class
// epiphany" or "--name '^Title$'"), once one is on screen. A window that closes while
// xdotool looks at it ends xdotool with an X error: it then looks again.
inline std::string waitForVisibleWindow(const std::string& criteria) {
    const std::string command = "xdotool search --sync --onlyvisible " + criteria + " 2>/dev/null";
    for (;;) {
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return {};
        std::string first;
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, out)) {
            if (first.empty() || first.back() != '\n') first += buffer;
        }
        const int status = ::pclose(out);
        // No shell or no xdotool: nothing to wait for.
        if (status == -1 || WIFSIGNALED(status) || WEXITSTATUS(status) == 127) return {};
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            if (const auto end = first.find('\n'); end != std::string::npos) first.erase(end);
            return first;
        }
    }
}

}  // namespace tessiva::testing
