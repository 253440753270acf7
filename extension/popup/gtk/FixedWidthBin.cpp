/*
 * Defines a GTK container that asks for one constant width and takes its height from its child.
 * GTK reads the request mode, then the width, then the height for that width, and finally hands
 * down an allocation, which the child receives whole. The width is set once, right after
 * construction.
 */
#include "extension/popup/gtk/FixedWidthBin.h"

extern "C" {

typedef struct {
    // The parent instance has to be the first member, as GObject and the casts below treat a
    // pointer to this struct as a GtkBin pointer.
    GtkBin parent;
    int width;
} TessivaFixedWidthBin;

typedef struct {
    GtkBinClass parent_class;
} TessivaFixedWidthBinClass;

G_DEFINE_TYPE(TessivaFixedWidthBin, tessiva_fixed_width_bin, GTK_TYPE_BIN)

static void tessiva_fixed_width_bin_get_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
    // The child is not consulted, and with minimum and natural equal a longer text inside cannot
    // change the request.
    const int width = reinterpret_cast<TessivaFixedWidthBin*>(widget)->width;
    *minimum = width;
    *natural = width;
}

static void tessiva_fixed_width_bin_get_preferred_height_for_width(GtkWidget* widget, gint width, gint* minimum,
                                                                   gint* natural) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    *minimum = 0;
    *natural = 0;
    // With no child, or a hidden one, the zeros set above stand and the container asks for no
    // height.
    if (child && gtk_widget_get_visible(child)) gtk_widget_get_preferred_height_for_width(child, width, minimum, natural);
}

static void tessiva_fixed_width_bin_get_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
    // A height asked for without a width is answered for the fixed one, so both height requests
    // agree when the width is as requested.
    tessiva_fixed_width_bin_get_preferred_height_for_width(
        widget, reinterpret_cast<TessivaFixedWidthBin*>(widget)->width, minimum, natural);
}

static GtkSizeRequestMode tessiva_fixed_width_bin_get_request_mode(GtkWidget*) {
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

static void tessiva_fixed_width_bin_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
    // The parent class's handler is not called, so the allocation has to be recorded here.
    gtk_widget_set_allocation(widget, allocation);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (child && gtk_widget_get_visible(child)) gtk_widget_size_allocate(child, allocation);
}

static void tessiva_fixed_width_bin_class_init(TessivaFixedWidthBinClass* klass) {
    GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
    widget->get_preferred_width = tessiva_fixed_width_bin_get_preferred_width;
    widget->get_preferred_height = tessiva_fixed_width_bin_get_preferred_height;
    widget->get_preferred_height_for_width = tessiva_fixed_width_bin_get_preferred_height_for_width;
    widget->get_request_mode = tessiva_fixed_width_bin_get_request_mode;
    widget->size_allocate = tessiva_fixed_width_bin_size_allocate;
}

static void tessiva_fixed_width_bin_init(TessivaFixedWidthBin* self) {
    // Without a window of its own the container shares its parent's coordinates, which is why the
    // child can take the same allocation unchanged.
    gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
    self->width = 0;
}

}  // extern "C"

namespace tessiva::extension::gtk {

GtkWidget* fixedWidthBinNew(int width) {
    auto* bin = static_cast<TessivaFixedWidthBin*>(g_object_new(tessiva_fixed_width_bin_get_type(), nullptr));
    bin->width = width;
    // The new widget carries a floating reference, which the container it is added to takes over.
    return GTK_WIDGET(bin);
}

}  // namespace tessiva::extension::gtk
