#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace tessiva::testing {

// Without a display the program runs itself again through `withDisplay` (the
// repository's scripts/with-display), on a virtual one of its own; it goes on as it is
// when it has a display, already tried, or no Xvfb is installed.
inline void runOnOwnDisplayIfNone(int argc, char** argv, const char* withDisplay) {
    if (std::getenv("DISPLAY") || std::getenv("TESSIVA_BENCH_DISPLAY_TRIED")) return;
    bool xvfb = false;
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    for (std::string folder; !xvfb && std::getline(path, folder, ':');) {
        xvfb = !folder.empty() && ::access((std::filesystem::path(folder) / "Xvfb").c_str(), X_OK) == 0;
    }
    if (!xvfb) return;
    setenv("TESSIVA_BENCH_DISPLAY_TRIED", "1", 1);
    std::vector<char*> arguments{const_cast<char*>(withDisplay)};
    for (int i = 0; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    execv(withDisplay, arguments.data());
    std::perror(withDisplay);
}

}  // namespace tessiva::testing
