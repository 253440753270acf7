#pragma once

#include <gio/gio.h>
#include <gdk/gdk.h>

#include <functional>

#include "platform/gtk/GLibAsioExecutor.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::gtk {

// The main actor of a GTK program: GLib's default main context, run by a GMainLoop.
class GLibMainLoop final : public runtime::MainExecutor {
public:
    GLibMainLoop();
    ~GLibMainLoop() override;
    runtime::Executor executor() override { return GLibAsioExecutor(GLibMainExecutor::shared()); }
    void run() override;
    // From any thread; a stop before the loop runs ends the next run at once.
    void stop() override;

private:
    GMainLoop* loop_;
};

// Calls `onWake` on the main thread when the system resumes from sleep (logind's
// PrepareForSleep(false) on the system bus) and `onScreens` when a monitor is added.
// Both stop with the object.
class WakeNotifications {
public:
    WakeNotifications(std::function<void()> onWake, std::function<void()> onScreens);
    ~WakeNotifications();
    WakeNotifications(const WakeNotifications&) = delete;
    WakeNotifications& operator=(const WakeNotifications&) = delete;

private:
    static void prepareForSleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer self);
    static void monitorAdded(GdkDisplay*, GdkMonitor*, gpointer self);

    std::function<void()> onWake_;
    std::function<void()> onScreens_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    GdkDisplay* display_ = nullptr;
    gulong monitorHandler_ = 0;
};

// True when at least one monitor has a positive size and scale.
bool hasUsableMonitor(GdkDisplay* display);

}  // namespace tessiva::gtk
