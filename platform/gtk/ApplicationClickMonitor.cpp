/*
 * Watches button presses through a GTK emission hook, which sees the signal on every widget, and
 * passes each press to the handler once.
 */
#include "platform/gtk/ApplicationClickMonitor.h"

namespace tessiva::gtk {

ApplicationClickMonitor::ApplicationClickMonitor(Handler handler) : handler_(std::move(handler)) {
    gpointer widgetClass = g_type_class_ref(GTK_TYPE_WIDGET);  // the signal exists once the class does
    signal_ = g_signal_lookup("button-press-event", GTK_TYPE_WIDGET);
    hook_ = g_signal_add_emission_hook(signal_, 0, &ApplicationClickMonitor::onPress, this, nullptr);
    g_type_class_unref(widgetClass);
}

// The hook holds a raw pointer to this object, so it must go first.
ApplicationClickMonitor::~ApplicationClickMonitor() { g_signal_remove_emission_hook(signal_, hook_); }

gboolean ApplicationClickMonitor::onPress(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
    auto* self = static_cast<ApplicationClickMonitor*>(data);
    // values[0] is the widget, values[1] the event.
    if (count < 2) return TRUE;
    const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
    if (!event || event->type != GDK_BUTTON_PRESS) return TRUE;  // double and triple clicks repeat a press
    // The time is compared too, since a later event may reuse the same address.
    if (event == self->lastEvent_ && event->button.time == self->lastTime_) return TRUE;
    self->lastEvent_ = event;
    self->lastTime_ = event->button.time;
    if (self->handler_) self->handler_(event->button.x_root, event->button.y_root);
    // Returning FALSE would remove the hook.
    return TRUE;  // keep the hook
}

}  // namespace tessiva::gtk
