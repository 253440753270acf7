/*
 * Reads the monitor rectangles from GDK and converts them to the controllers' space, whose zero
 * line is the bottom edge of the first monitor.
 */
#include "app/webui/factory/gtk/ScreenSpace.h"

#include <gtk/gtk.h>

namespace tessiva::webui {
namespace {

std::vector<GdkRectangle> monitorGeometries() {
    std::vector<GdkRectangle> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkRectangle r{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &r);
        out.push_back(r);
    }
    return out;
}

}  // namespace

// With a bottom of 1080, a frame at y 100 and 300 high lands at 1080 - 100 - 300 = 680, and 680
// converts back to 100.
Rect flipped(const Rect& f, double firstScreenBottom) { return {f.x, firstScreenBottom - f.y - f.height, f.width, f.height}; }

double GdkScreenProvider::firstScreenBottom() {
    auto monitors = monitorGeometries();
    return monitors.empty() ? 0 : double(monitors.front().y + monitors.front().height);
}

std::vector<Rect> GdkScreenProvider::screenFrames() const {
    std::vector<Rect> out;
    auto monitors = monitorGeometries();
    if (monitors.empty()) return out;
    // One edge serves all monitors: beside a first monitor 1080 high, one 1024 high with its top
    // at 0 gets y 56.
    const double bottom = double(monitors.front().y + monitors.front().height);
    for (const auto& m : monitors) out.push_back(flipped({double(m.x), double(m.y), double(m.width), double(m.height)}, bottom));
    return out;
}

}  // namespace tessiva::webui
