#pragma once

#include <optional>

namespace tessiva::designsystem {

// Insets around a view, in points.
struct EdgeInsets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;

    static constexpr EdgeInsets side(double value) { return {value, value, value, value}; }
    static constexpr EdgeInsets symmetric(double vertical, double horizontal) {
        return {vertical, horizontal, vertical, horizontal};
    }
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    static constexpr Size square(double side) { return {side, side}; }
    friend bool operator==(const Size&, const Size&) = default;
};

enum class HorizontalAlignment { leading, center, trailing };
enum class VerticalAlignment { top, center, bottom };

// A view's frame: fixed sides where given; `maxWidthInfinite` lets it take the full width.
struct Frame {
    std::optional<double> width;
    std::optional<double> height;
    bool maxWidthInfinite = false;
    bool maxHeightInfinite = false;
    HorizontalAlignment horizontal = HorizontalAlignment::center;
    VerticalAlignment vertical = VerticalAlignment::center;

    // A frame of exactly `size`, or one that constrains nothing when there is none.
    static Frame sized(std::optional<Size> size, HorizontalAlignment h = HorizontalAlignment::center,
                       VerticalAlignment v = VerticalAlignment::center) {
        Frame frame;
        if (size) {
            frame.width = size->width;
            frame.height = size->height;
        }
        frame.horizontal = h;
        frame.vertical = v;
        return frame;
    }
    friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace tessiva::designsystem
