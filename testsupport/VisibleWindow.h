#pragma once

#include <sys/wait.h>

#include <string>
#include <vector>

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

// The ids of the windows on screen now that xdotool finds by `criteria`. xdotool ends
// with the same status for none found as for an X error (a window closed while it
// looked, which cuts its list short): only its error text tells them apart, so it reads
// that beside the ids and looks again after an error.
inline std::vector<std::string> visibleWindows(const std::string& criteria) {
    const std::string command = "xdotool search --onlyvisible " + criteria + " 2>&1";
    for (;;) {
        std::vector<std::string> ids;
        bool failed = false;
        for (const auto& line : commandOutputLines(command)) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
            else if (line.starts_with("X Error")) failed = true;
        }
        if (!failed) return ids;
    }
}

}  // namespace tessiva::testing
