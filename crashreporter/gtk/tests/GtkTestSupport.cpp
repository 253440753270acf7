/*
 * Lets tests act on a window once it has been drawn, find widgets by their builder id and save
 * pictures of them. WhenShown hooks the "map" signal; for a window named "window" the hook waits
 * for the first draw, after which an idle callback runs the test's function. Only a pointer to
 * that function is handed along, so the WhenShown object must outlive the call.
 */
#include "crashreporter/gtk/tests/GtkTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace tessiva::crashreporter::guitest {

namespace fs = std::filesystem;

void initGtk() {
    // GTK is initialised once per process; later calls check the stored result.
    static const bool ready = gtk_init_check(nullptr, nullptr);
    ASSERT_TRUE(ready) << "no display for the window tests";
}

namespace {

struct Search {
    const char* id;
    GtkWidget* found;
};

void searchChild(GtkWidget* widget, gpointer data) {
    auto* search = static_cast<Search*>(data);
    // gtk_container_forall cannot be stopped midway, so the visits after a match return here and
    // the first match is kept.
    if (search->found) return;
    if (GTK_IS_BUILDABLE(widget)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(widget));
        if (name && std::strcmp(name, search->id) == 0) {
            search->found = widget;
            return;
        }
    }
    // Unlike gtk_container_foreach, this also visits the internal children of composite widgets.
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), searchChild, data);
}

struct Pending {
    std::function<void(GtkWindow*)>* act;
    GtkWindow* window;
};

gboolean runAct(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    (*pending->act)(pending->window);
    // Pairs with the reference taken in afterDraw, which keeps the window object valid while the
    // callback is queued.
    g_object_unref(pending->window);
    delete pending;
    return G_SOURCE_REMOVE;
}

// After the first draw, once everything queued before it has run.
gboolean afterDraw(GtkWidget* widget, cairo_t*, gpointer act) {
    // Disconnected first, so that later draws do not queue the function again.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(afterDraw), act);
    auto* pending = new Pending{static_cast<std::function<void(GtkWindow*)>*>(act), GTK_WINDOW(widget)};
    g_object_ref(widget);
    g_idle_add_full(G_PRIORITY_LOW, runAct, pending, nullptr);
    return FALSE;
}

gboolean onMap(GSignalInvocationHint*, guint, const GValue* values, gpointer act) {
    GObject* instance = static_cast<GObject*>(g_value_get_object(&values[0]));
    if (GTK_IS_WINDOW(instance)) {
        const char* name = gtk_buildable_get_name(GTK_BUILDABLE(instance));
        if (name && std::strcmp(name, "window") == 0) {
            g_signal_connect_after(instance, "draw", G_CALLBACK(afterDraw), act);
        }
    }
    // TRUE keeps the hook installed; FALSE would remove it after the first widget mapped.
    return TRUE;
}

}  // namespace

GtkWidget* findNamed(GtkWidget* root, const char* id) {
    Search search{id, nullptr};
    searchChild(root, &search);
    return search.found;
}

WhenShown::WhenShown(std::function<void(GtkWindow*)> act) : act_(std::move(act)) {
    // GtkWidget defines "map", so the hook sees widgets of other kinds too and onMap picks out the
    // window.
    hook_ = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, onMap, &act_, nullptr);
}

WhenShown::~WhenShown() { g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), hook_); }

fs::path saveScreenshot(GtkWidget* widget, const std::string& name) {
    fs::create_directories(SCREENSHOT_DIR);
    const fs::path path = fs::path(SCREENSHOT_DIR) / (name + ".png");
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    // Draws the widget straight into the image, so windows that cover it on the screen do not
    // show.
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
    return path;
}

}  // namespace tessiva::crashreporter::guitest
