#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tessiva::gtk {

// Mouse-button presses in any window of this application, with their screen position:
// each press is reported once, before the widget under the pointer handles it, and is
// passed on unchanged. Main thread.
class ApplicationClickMonitor {
public:
    using Handler = std::function<void(double screenX, double screenY)>;
    explicit ApplicationClickMonitor(Handler handler);
    ~ApplicationClickMonitor();
    ApplicationClickMonitor(const ApplicationClickMonitor&) = delete;
    ApplicationClickMonitor& operator=(const ApplicationClickMonitor&) = delete;

private:
    static gboolean onPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data);

    Handler handler_;
    guint signal_ = 0;
    gulong hook_ = 0;
    // A press travels up the widget tree until one handles it; it is reported only at
    // the first widget.
    const GdkEvent* lastEvent_ = nullptr;
    guint32 lastTime_ = 0;
};

}  // namespace tessiva::gtk
