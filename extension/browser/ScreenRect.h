#pragma once

namespace tessiva::extension {

// A rectangle on the screen, in the display's pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const ScreenRect&) const = default;
};

}  // namespace tessiva::extension
