#pragma once

#include <sys/wait.h>

#include <string>

#include "testsupport/CommandOutput.h"

namespace tessiva::testing {

// The id of the first visible window xdotool finds by `criteria` (such as "--class
// epiphany" or "--name '^Title$'"), once one is on screen. A window that closes while
// xdotool looks at it ends xdotool with an X error: it then looks again.
inline std::string waitForVisibleWindow(const std::string& criteria) {
    const std::string command = "xdotool search --sync --onlyvisible " + criteria + " 2>/dev/null";
    for (;;) {
        int status = -1;
        std::string first = commandOutput(command, &status);
        // No shell or no xdotool: nothing to wait for.
        if (status == -1 || WIFSIGNALED(status) || WEXITSTATUS(status) == 127) return {};
        if (WEXITSTATUS(status) == 0) return first.substr(0, first.find('\n'));
    }
}

}  // namespace tessiva::testing
