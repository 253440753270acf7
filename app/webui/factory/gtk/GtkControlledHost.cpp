/*
 * Answers the controllers' questions about the window from its current GTK state, and converts
 * frames on the way in and out. The first monitor's bottom edge is read anew on each call, so a
 * changed monitor layout is taken into account.
 */
#include "app/webui/factory/gtk/GtkControlledHost.h"

#include "app/webui/factory/gtk/ScreenSpace.h"

namespace tessiva::webui {

GtkControlledHost::~GtkControlledHost() {
    // A host released without a teardown (the controller replaced it) still lets its
    // window go.
    if (host_.host->state() != HostState::destroyed) host_.host->teardown();
}

// GTK still counts a minimised window as visible, so that case is taken out here.
bool GtkControlledHost::isWindowVisible() const {
    GtkWidget* w = GTK_WIDGET(host_.window->window());
    return gtk_widget_get_visible(w) && !isWindowMiniaturized();
}

bool GtkControlledHost::isWindowMiniaturized() const {
    // Null until the window has been realized; it then counts as not minimised.
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(host_.window->window()));
    return gdk && gtk_widget_get_visible(GTK_WIDGET(host_.window->window())) &&
           (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

Rect GtkControlledHost::windowFrame() const {
    return flipped(host_.window->frame(), GdkScreenProvider::firstScreenBottom());
}

void GtkControlledHost::setWindowFrame(const Rect& frame) {
    host_.window->setFrame(flipped(frame, GdkScreenProvider::firstScreenBottom()));
}

void GtkControlledHost::setWindowTitle(const std::string& title) { gtk_window_set_title(host_.window->window(), title.c_str()); }

void GtkControlledHost::setWindowContentSize(const Size& size) {
    // Fractions are cut off, so a width of 400.9 becomes 400.
    gtk_window_resize(host_.window->window(), int(size.width), int(size.height));
}

}  // namespace tessiva::webui
