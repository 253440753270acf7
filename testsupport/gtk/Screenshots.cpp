#include "testsupport/gtk/Screenshots.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace tessiva::testing {
namespace {

// Looks at most this many times for the area to stop changing: a window that has just
// been resized may not have drawn its new content yet, and an animation never settles.
constexpr int kSettlingLooks = 25;
// A few frames of a window that is drawing.
constexpr auto kBetweenLooks = std::chrono::milliseconds(50);

bool samePixels(GdkPixbuf* a, GdkPixbuf* b) {
    if (gdk_pixbuf_get_byte_length(a) != gdk_pixbuf_get_byte_length(b)) return false;
    return std::memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
}

// The area once two looks in a row show the same pixels, or the last look.
GdkPixbuf* settledArea(int x, int y, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    for (int look = 1; pixbuf && look < kSettlingLooks; ++look) {
        std::this_thread::sleep_for(kBetweenLooks);
        GdkPixbuf* next = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
        if (!next) break;
        const bool settled = samePixels(pixbuf, next);
        g_object_unref(pixbuf);
        pixbuf = next;
        if (settled) break;
    }
    return pixbuf;
}

bool saveArea(int x, int y, int width, int height, const std::filesystem::path& directory, const std::string& name) {
    GdkPixbuf* pixbuf = settledArea(x, y, width, height);
    if (!pixbuf) return false;
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    const bool saved = gdk_pixbuf_save(pixbuf, (directory / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

}  // namespace

bool saveWindowScreenshot(GtkWindow* window, const std::filesystem::path& directory, const std::string& name) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return false;
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return saveArea(frame.x, frame.y, frame.width, frame.height, directory, name);
}

bool saveScreenScreenshot(const std::filesystem::path& directory, const std::string& name) {
    GdkWindow* root = gdk_get_default_root_window();
    return saveArea(0, 0, gdk_window_get_width(root), gdk_window_get_height(root), directory, name);
}

}  // namespace tessiva::testing
