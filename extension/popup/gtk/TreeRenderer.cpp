/*
 * Keeps a tree of GTK widgets in step with the design system's view tree and reuses widgets where
 * it can. The first render() builds every widget; later ones walk both trees side by side,
 * updating widgets of the same kind and replacing the others. Both ways end in apply(), which sets
 * size, alignment, content and CSS classes, children before their parent. Signal handlers read a
 * shared Callbacks record that apply() refreshes, and a control look seen for the first time makes
 * the owner reload the CSS.
 */
#include "extension/popup/gtk/TreeRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tessiva::extension::gtk {

namespace ds = designsystem;
using ds::NodeKind;

// What a widget calls back into: the current node's action and switch state, replaced at
// every update so signals connected once always reach the newest tree.
struct Callbacks {
    std::function<void()> action;
    bool enabled = true;
    std::optional<ds::ToggleData> toggle;
    // Single-colour drawings: the SVG text and its side, tinted with the CSS colour.
    std::string svg;
    // Also remembered by applyImage() to notice a change of size; 24 is used when the node's frame
    // gives no width.
    int side = 24;
};

// One widget and what was last applied to it. `children` runs parallel to the node's children and
// to the container's, index by index, and apply() relies on that.
struct TreeRenderer::Rendered {
    GtkWidget* widget = nullptr;
    NodeKind kind = NodeKind::vstack;
    std::vector<std::string> classes;
    std::string asset;
    // What was last set, so an unchanged tree asks GTK for no new layout.
    std::optional<ds::Font> font;
    std::optional<bool> multiline;
    std::string hint;
    std::shared_ptr<Callbacks> callbacks = std::make_shared<Callbacks>();
    std::vector<std::unique_ptr<Rendered>> children;

    ~Rendered() {
        // Gives back only the reference taken in build(). A container holds its own, so a widget
        // being replaced must also be removed from its container.
        if (widget) g_object_unref(widget);
    }
};

namespace {

GtkAlign horizontal(ds::HorizontalAlignment alignment) {
    switch (alignment) {
        case ds::HorizontalAlignment::leading: return GTK_ALIGN_START;
        case ds::HorizontalAlignment::center: return GTK_ALIGN_CENTER;
        case ds::HorizontalAlignment::trailing: return GTK_ALIGN_END;
    }
    return GTK_ALIGN_CENTER;
}

GtkAlign vertical(ds::VerticalAlignment alignment) {
    switch (alignment) {
        case ds::VerticalAlignment::top: return GTK_ALIGN_START;
        case ds::VerticalAlignment::center: return GTK_ALIGN_CENTER;
        case ds::VerticalAlignment::bottom: return GTK_ALIGN_END;
    }
    return GTK_ALIGN_CENTER;
}

// Gives the fraction of free space to the left of a label's text: 0, 0.5 or 1.
float xalign(ds::HorizontalAlignment alignment) {
    switch (alignment) {
        case ds::HorizontalAlignment::leading: return 0;
        case ds::HorizontalAlignment::center: return 0.5f;
        case ds::HorizontalAlignment::trailing: return 1;
    }
    return 0;
}

bool isSpacer(const ds::Node& node) { return node.kind == NodeKind::spacer; }

// A view takes the whole width when it asks for it, or holds one that does; a row with a
// spacer spreads over the width too.
bool wantsFullWidth(const ds::Node& node) {
    // Tested before the kinds, so a frame that asks for the full width counts for a spacer or
    // divider as well.
    if (node.frame && node.frame->maxWidthInfinite) return true;
    if (node.kind == NodeKind::spacer || node.kind == NodeKind::divider) return false;
    if (node.kind == NodeKind::hstack && std::any_of(node.children.begin(), node.children.end(), isSpacer)) {
        return true;
    }
    // The wish travels up through the tree: a column holding a row of text, spacer and text wants
    // the full width because that row does.
    return std::any_of(node.children.begin(), node.children.end(), wantsFullWidth);
}

GtkWidget* makeWidget(const ds::Node& node) {
    switch (node.kind) {
        case NodeKind::vstack: return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        case NodeKind::hstack: return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        // A spacer is an empty box; apply() gives it its minimum length and lets it expand.
        case NodeKind::spacer: return gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        case NodeKind::divider: return gtk_separator_new(GTK_ORIENTATION_HORIZONTAL);
        case NodeKind::text: return gtk_label_new(nullptr);
        case NodeKind::image: return gtk_image_new();
        case NodeKind::button: {
            GtkWidget* button = gtk_button_new();
            gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
            gtk_widget_set_focus_on_click(button, FALSE);
            return button;
        }
        case NodeKind::toggle: {
            GtkWidget* area = gtk_drawing_area_new();
            // Drawn on its parent's window: it never takes pointer events itself.
            gtk_widget_set_has_window(area, FALSE);
            return area;
        }
        case NodeKind::progress: {
            GtkWidget* spinner = gtk_spinner_new();
            gtk_spinner_start(GTK_SPINNER(spinner));
            return spinner;
        }
    }
    return gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
}

void onClicked(GtkButton*, gpointer data) {
    // The data is the heap-held shared pointer made by connect(), not the Callbacks record itself.
    const auto& callbacks = *static_cast<std::shared_ptr<Callbacks>*>(data);
    if (callbacks->enabled && callbacks->action) callbacks->action();
}

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    // Keeps opposite corners from overlapping: for 40 by 20 with radius 16 the smallest of 16, 20
    // and 10 is 10, which gives fully round ends. The arcs then run clockwise from the top right,
    // and cairo joins them with straight lines.
    radius = std::min({radius, width / 2, height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

gboolean onDrawSwitch(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto& callbacks = *static_cast<std::shared_ptr<Callbacks>*>(data);
    // There is nothing to draw until apply() has stored the switch's data.
    if (!callbacks->toggle) return FALSE;
    const ds::ToggleData& toggle = *callbacks->toggle;
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    const GtkStateFlags state = gtk_style_context_get_state(context);
    GdkRGBA* track = nullptr;
    GdkRGBA knob;
    // The colours come from the rules written by switchRules() for the widget's present state: the
    // background for the track, the foreground for the knob. The background arrives as a copy that
    // has to be freed here.
    gtk_style_context_get(context, state, "background-color", &track, nullptr);
    gtk_style_context_get_color(context, state, &knob);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    // Centres the track in the allocation: a width of 50 with a track of 38 leaves 6 on each side.
    // The knob is placed from the same centre, shifted by knobOffset.
    const double x = (width - toggle.trackSize.width) / 2;
    const double y = (height - toggle.trackSize.height) / 2;
    roundedRectangle(cr, x, y, toggle.trackSize.width, toggle.trackSize.height, toggle.cornerRadius);
    if (track) {
        gdk_cairo_set_source_rgba(cr, track);
        gdk_rgba_free(track);
    }
    // Filling also clears the path, so the knob's circle below starts afresh and is not joined to
    // the track.
    cairo_fill(cr);
    cairo_arc(cr, width / 2 + toggle.knobOffset, height / 2, toggle.knobDiameter / 2, 0, 2 * M_PI);
    gdk_cairo_set_source_rgba(cr, &knob);
    cairo_fill(cr);
    return FALSE;
}

// Puts a child widget into its container at `index`: a button holds one, stacks many.
void attach(GtkWidget* container, NodeKind kind, GtkWidget* child, int index) {
    if (kind == NodeKind::button) {
        gtk_container_add(GTK_CONTAINER(container), child);
        return;
    }
    gtk_box_pack_start(GTK_BOX(container), child, FALSE, FALSE, 0);
    // Packing puts the child last, so it is moved to its place. If the middle one of three is
    // replaced, the new child lands at position 2 and moves back to 1.
    gtk_box_reorder_child(GTK_BOX(container), child, index);
}

void connect(GtkWidget* widget, const char* signal, GCallback callback, const std::shared_ptr<Callbacks>& callbacks) {
    // Each connection owns a heap copy of the shared pointer, deleted when GTK drops the closure.
    // The record therefore stays alive as long as a handler can run, even after its Rendered is
    // gone.
    g_signal_connect_data(widget, signal, callback, new std::shared_ptr<Callbacks>(callbacks),
                          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Callbacks>*>(data); },
                          GConnectFlags(0));
}

void setPadding(GtkWidget* widget, const ds::EdgeInsets& padding) {
    gtk_widget_set_margin_top(widget, static_cast<int>(padding.top));
    // Start and end follow the widget's text direction, so they swap sides in right-to-left
    // layouts. Fractions are cut off.
    gtk_widget_set_margin_start(widget, static_cast<int>(padding.leading));
    gtk_widget_set_margin_bottom(widget, static_cast<int>(padding.bottom));
    gtk_widget_set_margin_end(widget, static_cast<int>(padding.trailing));
}

void applyText(GtkLabel* label, const ds::Node& node, std::optional<ds::Font>& shownFont,
               std::optional<bool>& shownMultiline) {
    const ds::TextData& text = *node.text;
    // Setting a label's text asks GTK for a new layout, so an equal text is left alone.
    if (text.text != gtk_label_get_text(label)) gtk_label_set_text(label, text.text.c_str());
    // Both remembered values start empty and an empty optional equals no value, so the first call
    // always goes on to set everything.
    if (shownFont == text.font && shownMultiline == text.multiline) return;
    shownFont = text.font;
    shownMultiline = text.multiline;
    PangoAttrList* attributes = pango_attr_list_new();
    // Pango takes sizes in units of 1/1024: a font size of 13 becomes 13312. An absolute size does
    // not scale with the screen's font resolution.
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(static_cast<int>(text.font.size * PANGO_SCALE)));
    pango_attr_list_insert(attributes, pango_attr_weight_new(static_cast<PangoWeight>(text.font.weight)));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
    if (text.multiline) {
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_NONE);
        // Wrapped texts take the width they are given, not their one-line width.
        gtk_label_set_max_width_chars(label, 1);
        gtk_label_set_justify(label, text.lineAlignment == ds::HorizontalAlignment::center   ? GTK_JUSTIFY_CENTER
                                     : text.lineAlignment == ds::HorizontalAlignment::trailing ? GTK_JUSTIFY_RIGHT
                                                                                               : GTK_JUSTIFY_LEFT);
        // Justification lines up the wrapped lines with each other, while xalign places the whole
        // block in the label; a frame's alignment decides the latter if there is one.
        gtk_label_set_xalign(label, xalign(node.frame ? node.frame->horizontal : text.lineAlignment));
    } else {
        gtk_label_set_line_wrap(label, FALSE);
        // Ellipsizing lets the label become narrower than its text, so a long line is cut short
        // with dots.
        gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
        // Lifts the limit of 1 set in the other branch, as the same label can change from many
        // lines to one.
        gtk_label_set_max_width_chars(label, -1);
        gtk_label_set_xalign(label, 0);
    }
}

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, for which tintImage() returns without
    // drawing.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Draws a single-colour drawing in the image's CSS colour; runs again whenever the style
// changes (state, classes, appearance), so the tint always follows the CSS.
void tintImage(GtkWidget* widget, const Callbacks& callbacks) {
    if (callbacks.svg.empty()) return;
    GdkRGBA color;
    GtkStyleContext* context = gtk_widget_get_style_context(widget);
    gtk_style_context_get_color(context, gtk_style_context_get_state(context), &color);
    // Room for '#', six digits and the closing zero. Red 1, green 0.5, blue 0 become 255, 128 and
    // 0, which gives "#FF8000".
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", static_cast<int>(std::lround(color.red * 255)),
                  static_cast<int>(std::lround(color.green * 255)), static_cast<int>(std::lround(color.blue * 255)));
    std::string svg = callbacks.svg;
    // Four characters are replaced by seven, and the search goes on behind them. Otherwise a black
    // tint, "#000000", would be found again and again without end. The drawing has to write its
    // colour in the short form "#000" to be tinted.
    for (size_t at = svg.find("#000"); at != std::string::npos; at = svg.find("#000", at + 7)) {
        svg.replace(at, 4, hex);
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader) return;
    // Set before any data is written, so the drawing is rendered at this size rather than scaled
    // afterwards.
    gdk_pixbuf_loader_set_size(loader, callbacks.side, callbacks.side);
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    } else {
        // A loader must be closed before its last reference goes, also when writing to it failed.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    if (pixbuf) {
        if (color.alpha < 1) pixbuf = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
        gtk_image_set_from_pixbuf(GTK_IMAGE(widget), pixbuf);
        // gdk_pixbuf_add_alpha() returns a new pixbuf owned by this function, released here under
        // the same condition. The loader's own pixbuf is only borrowed and must not be released.
        if (color.alpha < 1) g_object_unref(pixbuf);
    }
    g_object_unref(loader);
}

void onStyleUpdated(GtkWidget* widget, gpointer data) {
    tintImage(widget, **static_cast<std::shared_ptr<Callbacks>*>(data));
}

void applyImage(GtkImage* image, const ds::Node& node, std::string& shownAsset, Callbacks& callbacks) {
    const ds::ImageRef ref = *node.image;
    // The drawing is square: its side is the frame's width, and the frame's height is not read.
    const int side = node.frame && node.frame->width ? static_cast<int>(*node.frame->width) : 24;
    if (shownAsset == ref.asset && callbacks.side == side) return;
    shownAsset = std::string(ref.asset);
    // The widget owns this copy of the asset's name and frees it when the value is replaced or the
    // widget ends.
    g_object_set_data_full(G_OBJECT(image), "tessiva-asset", g_strdup(shownAsset.c_str()), g_free);
    callbacks.side = side;
    // Emptied before the new file is looked up, so a later style change cannot draw the former
    // drawing over the new picture.
    callbacks.svg.clear();
    auto file = ds::imageFile(ds::designSystemBundle(), ref);
    if (!file) {
        gtk_image_clear(image);  // a missing drawing shows nothing
    } else if (ref.symbolic) {
        callbacks.svg = readFile(*file);
        // This tint uses the classes the widget has now. apply() sets new ones afterwards, and if
        // they change the style, onStyleUpdated() tints again.
        tintImage(GTK_WIDGET(image), callbacks);
    } else {
        gtk_image_set_from_file(image, file->c_str());
    }
}

}  // namespace

TreeRenderer::TreeRenderer(std::function<void()> stylesChanged) : stylesChanged_(std::move(stylesChanged)) {}

TreeRenderer::~TreeRenderer() = default;

GtkWidget* TreeRenderer::rootWidget() const { return root_ ? root_->widget : nullptr; }

GtkWidget* TreeRenderer::render(const ds::Node& root) {
    // Counts the widgets created during this pass only; it stays 0 if all of them could be reused.
    made_ = 0;
    if (!root_) {
        root_ = build(root, NodeKind::vstack);
    } else {
        // The root's kind is not compared with the one built before, so every tree given to one
        // renderer needs a root of the same kind. The root is laid out as if it stood in a
        // vertical stack.
        update(*root_, root, NodeKind::vstack);
    }
    return root_->widget;
}

std::unique_ptr<TreeRenderer::Rendered> TreeRenderer::build(const ds::Node& node, NodeKind parent) {
    auto rendered = std::make_unique<Rendered>();
    rendered->kind = node.kind;
    // Turns the floating reference into one owned by `rendered`, so the widget outlives its
    // removal from a container.
    rendered->widget = GTK_WIDGET(g_object_ref_sink(makeWidget(node)));
    ++made_;
    if (node.kind == NodeKind::button) {
        // Signals are connected here once and not in update(); handlers see newer data because
        // apply() changes the shared record in place.
        connect(rendered->widget, "clicked", G_CALLBACK(onClicked), rendered->callbacks);
    } else if (node.kind == NodeKind::toggle) {
        connect(rendered->widget, "draw", G_CALLBACK(onDrawSwitch), rendered->callbacks);
    } else if (node.kind == NodeKind::image) {
        connect(rendered->widget, "style-updated", G_CALLBACK(onStyleUpdated), rendered->callbacks);
    }
    for (const ds::Node& child : node.children) {
        auto built = build(child, node.kind);
        attach(rendered->widget, node.kind, built->widget, static_cast<int>(rendered->children.size()));
        rendered->children.push_back(std::move(built));
    }
    // Comes after the children, since it aligns and packs them too.
    apply(*rendered, node, parent);
    gtk_widget_show(rendered->widget);
    return rendered;
}

void TreeRenderer::update(Rendered& rendered, const ds::Node& node, NodeKind parent) {
    // Children are matched by position alone. Going from three to four makes all four anew, so
    // whatever state GTK kept in the old widgets, such as keyboard focus, is lost.
    if (rendered.children.size() != node.children.size()) {
        // A different number of children: these are made anew, the container kept.
        for (auto& child : rendered.children) gtk_container_remove(GTK_CONTAINER(rendered.widget), child->widget);
        rendered.children.clear();
        for (const ds::Node& child : node.children) {
            auto built = build(child, node.kind);
            attach(rendered.widget, node.kind, built->widget, static_cast<int>(rendered.children.size()));
            rendered.children.push_back(std::move(built));
        }
    } else {
        for (size_t i = 0; i < node.children.size(); ++i) {
            auto& child = rendered.children[i];
            // With an equal count only the differing places change: from text and image to text
            // and button, the text is updated and the image replaced at index 1.
            if (child->kind == node.children[i].kind) {
                update(*child, node.children[i], node.kind);
                continue;
            }
            gtk_container_remove(GTK_CONTAINER(rendered.widget), child->widget);
            // The assignment destroys the old Rendered and with it the last reference held here,
            // so the old widget is taken out of the container first.
            child = build(node.children[i], node.kind);
            attach(rendered.widget, node.kind, child->widget, static_cast<int>(i));
        }
    }
    apply(rendered, node, parent);
}

void TreeRenderer::setClasses(Rendered& rendered, std::vector<std::string> classes) {
    // Changing classes makes GTK work out the style again, so an equal list, order included, is
    // left alone.
    if (classes == rendered.classes) return;
    GtkStyleContext* context = gtk_widget_get_style_context(rendered.widget);
    // Removes only names recorded here, so classes that GTK or other code put on the widget stay.
    for (const auto& name : rendered.classes) gtk_style_context_remove_class(context, name.c_str());
    for (const auto& name : classes) gtk_style_context_add_class(context, name.c_str());
    rendered.classes = std::move(classes);
}

void TreeRenderer::apply(Rendered& rendered, const ds::Node& node, NodeKind parent) {
    GtkWidget* widget = rendered.widget;
    std::vector<std::string> classes;
    bool stylesAdded = false;

    setPadding(widget, node.padding);
    // The frame holds the padding: GTK's margins lie outside the size asked for.
    int width = -1, height = -1;
    if (node.frame) {
        if (node.frame->width) {
            // A frame 200 wide with 12 of padding on each side asks for 176; the margins set above
            // bring it back to 200.
            width = static_cast<int>(*node.frame->width - node.padding.leading - node.padding.trailing);
        }
        if (node.frame->height) {
            height = static_cast<int>(*node.frame->height - node.padding.top - node.padding.bottom);
        }
    }
    // The minimum counts only along the parent's axis: a length of 8 in a row gives a width of
    // max(-1, 8) = 8 and leaves the height open.
    if (node.kind == NodeKind::spacer && node.minLength > 0) {
        if (parent == NodeKind::hstack) width = std::max(width, static_cast<int>(node.minLength));
        if (parent == NodeKind::vstack) height = std::max(height, static_cast<int>(node.minLength));
    }
    gtk_widget_set_size_request(widget, width, height);

    const bool fullWidth = wantsFullWidth(node) || (node.kind == NodeKind::spacer && parent == NodeKind::hstack) ||
                           (node.kind == NodeKind::divider);
    // Setting the flag, even to false, stops GTK from deriving it from the children.
    gtk_widget_set_hexpand(widget, fullWidth);
    gtk_widget_set_vexpand(widget, FALSE);
    // These are starting values: the parent's own apply() runs after its children's and may set
    // their alignment again in the loop further down.
    if (parent == NodeKind::hstack) {
        gtk_widget_set_valign(widget, node.frame && node.frame->maxHeightInfinite ? vertical(node.frame->vertical)
                                                                                   : GTK_ALIGN_FILL);
        gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
    } else {
        gtk_widget_set_halign(widget, fullWidth ? GTK_ALIGN_FILL : GTK_ALIGN_CENTER);
        gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
    }
    if (node.kind == NodeKind::vstack || node.kind == NodeKind::hstack) {
        gtk_box_set_spacing(GTK_BOX(widget), static_cast<int>(node.spacing));
        // Spacers only take what views asking for the whole width leave.
        const bool greedyChild = std::any_of(node.children.begin(), node.children.end(), [](const ds::Node& child) {
            return child.kind != NodeKind::spacer && wantsFullWidth(child);
        });
        // Children line up across the stack's axis as the stack says.
        for (size_t i = 0; i < rendered.children.size(); ++i) {
            GtkWidget* child = rendered.children[i]->widget;
            const ds::Node& childNode = node.children[i];
            if (node.kind == NodeKind::vstack && !wantsFullWidth(childNode) && childNode.kind != NodeKind::divider) {
                gtk_widget_set_halign(child, horizontal(node.horizontalAlignment));
            }
            if (node.kind == NodeKind::hstack && !(childNode.frame && childNode.frame->maxHeightInfinite)) {
                gtk_widget_set_valign(child, vertical(node.verticalAlignment));
            }
            if (node.kind == NodeKind::hstack) {
                // Along a row: views asking for the width take it all, else the spacers do.
                const bool expand = childNode.kind == NodeKind::spacer ? !greedyChild : wantsFullWidth(childNode);
                // attach() packs without expanding, so a row's children get their share here. In a
                // row 300 wide without spacing, texts of 60 and 80 leave 160 to a single spacer.
                gtk_box_set_child_packing(GTK_BOX(widget), child, expand, TRUE, 0, GTK_PACK_START);
                // A box also expands a child whose own hexpand flag is set, and the spacer's
                // apply() has just set it. It must be cleared here when a greedy sibling is to
                // take the space.
                if (childNode.kind == NodeKind::spacer) gtk_widget_set_hexpand(child, expand);
            }
        }
    }

    if (node.foreground) classes.push_back(foregroundClass(*node.foreground));
    if (node.background) classes.push_back(backgroundClass(*node.background));

    switch (node.kind) {
        case NodeKind::text: applyText(GTK_LABEL(widget), node, rendered.font, rendered.multiline); break;
        case NodeKind::image: applyImage(GTK_IMAGE(widget), node, rendered.asset, *rendered.callbacks); break;
        case NodeKind::button: {
            bool added = false;
            // The name is copied into the list at once, before another look can move the
            // registry's entries.
            classes.push_back(registry_.classFor(node.button->style, &added));
            stylesAdded |= added;
            rendered.callbacks->action = node.button->action;
            rendered.callbacks->enabled = node.button->enabled;
            gtk_widget_set_sensitive(widget, node.button->enabled);
            break;
        }
        case NodeKind::toggle: {
            bool added = false;
            classes.push_back(registry_.classFor(node.toggle->style, &added));
            // Picks between the ".on" and ".off" rules of switchRules().
            classes.push_back(node.toggle->isOn ? "on" : "off");
            stylesAdded |= added;
            rendered.callbacks->toggle = *node.toggle;
            rendered.callbacks->enabled = node.toggle->enabled;
            gtk_widget_set_sensitive(widget, node.toggle->enabled);
            // The knob's offset and the sizes are not part of the CSS, so a change in them alone
            // would not make GTK draw again.
            gtk_widget_queue_draw(widget);
            break;
        }
        default: break;
    }
    const std::string hint = node.accessibilityHidden ? std::string() : node.accessibilityHint.value_or("");
    if (hint != rendered.hint) {
        rendered.hint = hint;
        if (AtkObject* accessible = gtk_widget_get_accessible(widget)) atk_object_set_description(accessible, hint.c_str());
    }
    setClasses(rendered, std::move(classes));
    // The widget already carries its new class when the owner reloads the CSS. The call is made
    // for each node that brings a new look, so one pass can reload more than once.
    if (stylesAdded && stylesChanged_) stylesChanged_();
}

}  // namespace tessiva::extension::gtk
