#pragma once

#include <cstdio>
#include <string>

#include "testsupport/CommandOutput.h"

namespace tessiva::testing {

// Where an X window is on screen and how large, as xdotool reports it; zeros when the
// window is gone.
struct WindowGeometry {
    int x = 0, y = 0, width = 0, height = 0;
};

inline WindowGeometry windowGeometry(const std::string& window) {
    WindowGeometry g;
    for (const auto& line : commandOutputLines("xdotool getwindowgeometry --shell " + window)) {
        std::sscanf(line.c_str(), "X=%d", &g.x);
        std::sscanf(line.c_str(), "Y=%d", &g.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &g.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &g.height);
    }
    return g;
}

}  // namespace tessiva::testing
