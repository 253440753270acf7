#include "platform/gtk/GLibMainExecutor.h"

#include <memory>

namespace tessiva::gtk {

GLibMainExecutor::GLibMainExecutor() : GLibMainExecutor(g_main_context_default()) {}

GLibMainExecutor::GLibMainExecutor(GMainContext* context) : context_(g_main_context_ref(context)), creator_(std::this_thread::get_id()) {}

GLibMainExecutor::~GLibMainExecutor() { g_main_context_unref(context_); }

GLibMainExecutor& GLibMainExecutor::shared() {
    static GLibMainExecutor executor;
    return executor;
}

bool GLibMainExecutor::isCurrent() const {
    if (g_main_context_is_owner(context_)) return true;
    // Nobody owns the context between iterations; acquiring it tells whether another
    // thread does.
    if (!g_main_context_acquire(context_)) return false;
    g_main_context_release(context_);
    return std::this_thread::get_id() == creator_;
}

void GLibMainExecutor::post(std::function<void()> work) const {
    // An idle source at default priority, never run inline: callers on the main thread
    // get the "later" they asked for, and sources of one priority run in order.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    auto* boxed = new std::function<void()>(std::move(work));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    g_source_unref(source);
}

}  // namespace tessiva::gtk
