/*
 * Lets a test look at a live GTK widget tree from outside. The finders walk the tree parent before
 * child and give the first match, or null. The pump functions run the event loops, so that queued
 * work reaches the widgets before a test reads them. The colour functions bring what GTK's CSS
 * resolved and what the palette asks for into one form, which near compares. Widget pointers are
 * borrowed from the tree and go stale when it drops the widget.
 */
#pragma once

// Helpers of the popup's GTK tests: finding widgets, reading colours, drawing to PNG.

#include <gtk/gtk.h>

#include <asio/io_context.hpp>

#include <functional>
#include <string>
#include <vector>

#include "extension/designsystem/StatefulColor.h"
#include "extension/palette/Palette.h"
#include "extension/popup/testing/PopupFakes.h"

namespace tessiva::extension::gtk::testing {

// Every widget under `root`, internal children included, root first.
inline void collectWidgets(GtkWidget* root, std::vector<GtkWidget*>& out) {
    out.push_back(root);
    if (GTK_IS_CONTAINER(root)) {
        // gtk_container_forall also reaches internal children, which gtk_container_foreach leaves
        // out. The lambda must capture nothing to serve as a C callback, so the vector travels
        // through `data`.
        gtk_container_forall(
            GTK_CONTAINER(root),
            [](GtkWidget* child, gpointer data) { collectWidgets(child, *static_cast<std::vector<GtkWidget*>*>(data)); },
            &out);
    }
}

inline std::vector<GtkWidget*> widgets(GtkWidget* root) {
    std::vector<GtkWidget*> out;
    collectWidgets(root, out);
    return out;
}

inline GtkWidget* labelWithText(GtkWidget* root, const std::string& text) {
    for (GtkWidget* widget : widgets(root)) {
        if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) return widget;
    }
    return nullptr;
}

// Goes up from the first label with this text; null if there is no such label or it sits in no
// button.
inline GtkWidget* buttonWithText(GtkWidget* root, const std::string& text) {
    GtkWidget* label = labelWithText(root, text);
    return label ? gtk_widget_get_ancestor(label, GTK_TYPE_BUTTON) : nullptr;
}

// The button around the image drawn from `asset`.
inline GtkWidget* buttonWithImage(GtkWidget* root, const std::string& asset) {
    for (GtkWidget* widget : widgets(root)) {
        // Widgets without this data give null, which must be ruled out before the string
        // comparison.
        const auto* shown = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "tessiva-asset"));
        if (GTK_IS_IMAGE(widget) && shown && asset == shown) return gtk_widget_get_ancestor(widget, GTK_TYPE_BUTTON);
    }
    return nullptr;
}

inline GtkWidget* firstOfType(GtkWidget* root, GType type) {
    for (GtkWidget* widget : widgets(root)) {
        // Tests the widget's own visible flag, not its parents': a hidden match is passed over,
        // but one inside a hidden parent still counts.
        if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type) && gtk_widget_get_visible(widget)) return widget;
    }
    return nullptr;
}

// Runs the store's loop and GTK's until `done` holds; CTest's time-out bounds the wait.
inline void pumpUntil(asio::io_context& io, const std::function<bool()>& done) {
    // Neither loop may block, since the next event can come from the other one. `done` is asked
    // after both have run out of ready work.
    for (;;) {
        extension::testing::drain(io);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return;
        g_main_context_iteration(nullptr, FALSE);
    }
}

inline void pumpGtk() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

inline GdkRGBA backgroundOf(GtkWidget* widget) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    GdkRGBA* color = nullptr;
    // GTK hands out a newly allocated colour here, hence the copy and the free.
    gtk_style_context_get(context, gtk_style_context_get_state(context), "background-color", &color, nullptr);
    GdkRGBA out = *color;
    gdk_rgba_free(color);
    return out;
}

inline GdkRGBA foregroundOf(GtkWidget* widget) {
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    GdkRGBA out;
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &out);
    return out;
}

// What a token colour looks like under an appearance, as GTK would give it.
inline GdkRGBA expected(const designsystem::ColorRef& color, const std::string& appearance) {
    // Must come first: the token is dereferenced below.
    if (color.isClear()) return {0, 0, 0, 0};
    const palette::Rgba rgba = palette::uiColor(*color.token).resolve(appearance);
    return {rgba.red, rgba.green, rgba.blue, rgba.alpha * color.opacity};
}

inline std::string describe(const GdkRGBA& color) {
    gchar* text = gdk_rgba_to_string(&color);
    std::string out = text;
    g_free(text);
    return out;
}

// Allows one and a half steps of an 8-bit channel: 100/255 and 101/255 match, 100/255 and 102/255
// do not.
inline bool near(const GdkRGBA& a, const GdkRGBA& b) {
    const double e = 1.5 / 255;
    return std::abs(a.red - b.red) < e && std::abs(a.green - b.green) < e && std::abs(a.blue - b.blue) < e &&
           std::abs(a.alpha - b.alpha) < e;
}

// Draws `widget` as it is laid out now into an image.
inline cairo_surface_t* snapshot(GtkWidget* widget) {
    // The widget must already have its allocation, which sets the image size. The caller owns the
    // surface and releases it with cairo_surface_destroy.
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return surface;
}

inline GdkRGBA pixel(cairo_surface_t* surface, int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // ARGB32 is a native-endian 32-bit value with alpha in the top byte, and the stride counts
    // bytes. Colours are premultiplied: white at half alpha reads as about 0.5 in each channel.
    // The point must lie inside the surface.
    const uint32_t value = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
    return {((value >> 16) & 0xff) / 255.0, ((value >> 8) & 0xff) / 255.0, (value & 0xff) / 255.0,
            ((value >> 24) & 0xff) / 255.0};
}

}  // namespace tessiva::extension::gtk::testing
