/*
 * Keeps the running GLib main loops in a list, innermost last, so that terminate can quit them
 * together. run, spin and the modal window go through runNested, which adds a loop and removes it
 * when it returns. terminating_ is not cleared again, so after a requested end further runs return
 * at once.
 */
#include "crashreporter/gtk/GtkAppShell.h"

#include <gtk/gtk.h>

#include <algorithm>

namespace tessiva::crashreporter {

namespace {

gboolean runTask(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Passed as the idle source's destroy function, so the task is freed even if the source goes away
// without running it.
void deleteTask(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

GtkAppShell::~GtkAppShell() = default;

void GtkAppShell::runNested(GMainLoop* loop) {
    // g_main_loop_run marks its loop as running again, so a loop started after terminate would
    // miss the quit and keep going.
    if (terminating_) return;
    running_.push_back(loop);
    g_main_loop_run(loop);
    running_.erase(std::find(running_.begin(), running_.end(), loop));
}

void GtkAppShell::spin(double seconds) {
    if (!haveDisplay_) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const guint timer = g_timeout_add(static_cast<guint>(seconds * 1000), quitLoop, loop);
    runNested(loop);
    // Still there when the end cut the spin short.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, timer)) g_source_destroy(source);
    g_main_loop_unref(loop);
}

std::vector<std::string> GtkAppShell::visibleWindowClassNames() const {
    std::vector<std::string> names;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (gtk_widget_get_visible(window)) names.emplace_back(G_OBJECT_TYPE_NAME(window));
    }
    g_list_free(windows);
    return names;
}

void GtkAppShell::terminate() {
    terminating_ = true;
    // Quitting only marks the loops; runNested changes the list later, after each one returns.
    for (GMainLoop* loop : running_) g_main_loop_quit(loop);
}

void GtkAppShell::terminateLater() {
    post([this] { terminate(); });
}

void GtkAppShell::post(std::function<void()> task) {
    // Always queued, also on the main thread: the task runs after the current handler.
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)), deleteTask);
}

void GtkAppShell::run(std::function<void()> start) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    post(std::move(start));
    runNested(loop);
    g_main_loop_unref(loop);
}

}  // namespace tessiva::crashreporter
