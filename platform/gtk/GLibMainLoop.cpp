/*
 * Runs GLib's default main context through a GMainLoop and turns two outside events, the system's
 * resume from sleep and a newly added monitor, into callbacks. A stop travels as a post through
 * the shared GLibMainExecutor, so the quit happens on the thread that iterates the context.
 * WakeNotifications hands its own address to GIO and GDK while it is constructed, and its
 * destructor withdraws both registrations before it drops its references.
 */
#include "platform/gtk/GLibMainLoop.h"

#include "shared/logger/Logger.h"

namespace tessiva::gtk {

GLibMainLoop::GLibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GLibMainLoop::~GLibMainLoop() { g_main_loop_unref(loop_); }

void GLibMainLoop::run() { g_main_loop_run(loop_); }

void GLibMainLoop::stop() {
    // Quitting from another thread must reach the loop's own thread.
    GLibMainExecutor::shared().post([loop = g_main_loop_ref(loop_)] {
        // The closure carries its own reference, taken when stop() was called, so the loop is
        // still alive here even if the GLibMainLoop has been destroyed in between.
        g_main_loop_quit(loop);
        g_main_loop_unref(loop);
    });
}

WakeNotifications::WakeNotifications(std::function<void()> onWake, std::function<void()> onScreens)
    : onWake_(std::move(onWake)), onScreens_(std::move(onScreens)) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus_) {
        // GIO delivers the signal in the main context that is the thread default where the
        // subscription is made, so this must run on the main thread for onWake to arrive there.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &WakeNotifications::prepareForSleep, this,
            nullptr);
    } else {
        LogInfo(std::string("Wake notifications: no system bus (") + (error ? error->message : "unknown") +
                "); only new monitors resume a waiting start-up");
        g_clear_error(&error);
    }
    display_ = gdk_display_get_default();
    if (display_) {
        // GDK only lends the default display; the reference keeps it valid until the destructor
        // has disconnected the handler.
        g_object_ref(display_);
        monitorHandler_ = g_signal_connect(display_, "monitor-added", G_CALLBACK(&WakeNotifications::monitorAdded), this);
    }
}

WakeNotifications::~WakeNotifications() {
    if (bus_) {
        if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
    if (display_) {
        if (monitorHandler_) g_signal_handler_disconnect(display_, monitorHandler_);
        g_object_unref(display_);
    }
}

void WakeNotifications::prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                        GVariant* parameters, gpointer self) {
    gboolean goingToSleep = TRUE;
    // g_variant_get requires a format that matches the value, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    g_variant_get(parameters, "(b)", &goingToSleep);
    if (!goingToSleep) static_cast<WakeNotifications*>(self)->onWake_();
}

void WakeNotifications::monitorAdded(GdkDisplay*, GdkMonitor*, gpointer self) {
    static_cast<WakeNotifications*>(self)->onScreens_();
}

bool hasUsableMonitor(GdkDisplay* display) {
    if (!display) return false;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        // One good monitor ends the search: 1920x1080 at scale 1 answers true, while a monitor
        // reporting 0x0 is passed over.
        if (geometry.width > 0 && geometry.height > 0 && gdk_monitor_get_scale_factor(monitor) > 0) return true;
    }
    return false;
}

}  // namespace tessiva::gtk
