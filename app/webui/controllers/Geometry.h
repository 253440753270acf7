#pragma once

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/webui/host/core/HostModules.h"

namespace tessiva::webui::geometry {

// Edges of a rectangle whatever the sign of its size.
inline double minX(const Rect& r) { return std::min(r.x, r.x + r.width); }
inline double maxX(const Rect& r) { return std::max(r.x, r.x + r.width); }
inline double minY(const Rect& r) { return std::min(r.y, r.y + r.height); }
inline double maxY(const Rect& r) { return std::max(r.y, r.y + r.height); }
inline double midX(const Rect& r) { return r.x + r.width / 2; }
inline double midY(const Rect& r) { return r.y + r.height / 2; }

// Overlap of a positive area: rectangles that only touch do not intersect.
inline bool intersects(const Rect& a, const Rect& b) {
    if (a.width == 0 || a.height == 0 || b.width == 0 || b.height == 0) return false;
    return minX(a) < maxX(b) && minX(b) < maxX(a) && minY(a) < maxY(b) && minY(b) < maxY(a);
}

// A number as a decimal, with ".0" for a whole one (15.0, 2.5).
inline std::string decimalText(double value) {
    auto text = fmt::format("{}", value);
    if (text.find_first_of(".en") == std::string::npos) text += ".0";
    return text;
}

// "(x, y, width, height)".
inline std::string rectText(const Rect& r) {
    return "(" + decimalText(r.x) + ", " + decimalText(r.y) + ", " + decimalText(r.width) + ", " +
           decimalText(r.height) + ")";
}

inline bool isZero(const Rect& r) { return r == Rect{}; }

}  // namespace tessiva::webui::geometry
