/*
 * Copies a rectangle of the root window, not of the widget, so the picture holds the frame and
 * whatever lies on top. The public functions work out the rectangle in root coordinates; saveArea
 * reads the pixels and writes the PNG.
 */
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::testing {
namespace {

bool saveArea(int x, int y, int width, int height, const std::filesystem::path& directory, const std::string& name) {
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (!pixbuf) return false;
    // An error here is not looked at: without the folder the save below fails and returns false.
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    const bool saved = gdk_pixbuf_save(pixbuf, (directory / (name + ".png")).c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return saved;
}

}  // namespace

bool saveWindowScreenshot(GtkWindow* window, const std::filesystem::path& directory, const std::string& name) {
    // A widget that has not been realized has no GdkWindow yet.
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
