#pragma once

#include <gtk/gtk.h>

namespace tessiva::gtk::testing {

// Delivers a mouse-button press to `widget`'s window as GTK would receive it from the
// X server, at (x, y) in that window and (rootX, rootY) on the screen. Presses need
// distinct times, as real ones have.
inline void pressOn(GtkWidget* widget, double x, double y, double rootX, double rootY, guint32 time,
                    GdkEventType type = GDK_BUTTON_PRESS) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.button = 1;
    event->button.time = time;
    event->button.x = x;
    event->button.y = y;
    event->button.x_root = rootX;
    event->button.y_root = rootY;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

}  // namespace tessiva::gtk::testing
