/*
 * Implements the host's window, application, clipboard and link interfaces on GTK. The window is
 * configured once from the module's settings; after that GTK signals and the click monitor call
 * the functions in events_, which the factory fills in later, so each is tested before use.
 * closed_ and standalone_ decide which calls and events still count. close cuts the connections
 * before destroying the widget, and the destructor relies on it.
 */
#include "app/webui/host/gtk/GtkHostParts.h"

#include "app/webui/rpc/LogText.h"
#include "shared/logger/Logger.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::webui {
namespace {

// The %g takes the corner radius when the window is built; a configuration without one gives 0px.
constexpr const char* kPanelCss =
    "window.tessiva-panel { background-color: rgba(246, 246, 248, 0.94); border-radius: %gpx; }";

}  // namespace

GtkHostWindow::GtkHostWindow(const ModuleWindowConfiguration& c, GtkWidget* content)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      panel_(c.windowKind == WindowKind::panel),
      keepAbove_(c.level > 0),
      closable_((c.styleMask & ModuleWindowConfiguration::kClosable) != 0),
      shell_(window_) {
    // GTK holds its own reference to a toplevel, so this adds one for the object. It keeps window_
    // a valid pointer after gtk_widget_destroy, until the destructor releases it.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, c.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(c.contentFrame.width), static_cast<int>(c.contentFrame.height));
    gtk_window_set_resizable(window_, (c.styleMask & ModuleWindowConfiguration::kResizable) != 0);
    gtk_window_set_deletable(window_, (c.styleMask & ModuleWindowConfiguration::kClosable) != 0);
    if (c.contentMinSize) {
        GdkGeometry hints{};
        hints.min_width = static_cast<int>(c.contentMinSize->width);
        hints.min_height = static_cast<int>(c.contentMinSize->height);
        // Only the minimum size is read from the structure, as the mask says; the other fields
        // stay zero and unused.
        gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (c.centerOnScreen)
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    else
        gtk_window_move(window_, static_cast<int>(c.contentFrame.x), static_cast<int>(c.contentFrame.y));
    AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(window_));
    if (accessible) atk_object_set_name(accessible, c.accessibilityTitle.c_str());
    if (c.level > 0) gtk_window_set_keep_above(window_, TRUE);
    if (c.windowKind == WindowKind::panel) {
        gtk_window_set_decorated(window_, FALSE);
        gtk_window_set_skip_taskbar_hint(window_, TRUE);
        gtk_window_set_skip_pager_hint(window_, TRUE);
        gtk_window_set_type_hint(window_, GDK_WINDOW_TYPE_HINT_UTILITY);
        // Only panels watch for clicks across the application. The callback holds a bare this, so
        // close resets the monitor before the object goes away.
        clicks_ = std::make_unique<gtk::ApplicationClickMonitor>([this](double x, double y) {
            if (!closed_ && !standalone_ && events_.pressedInApplication) events_.pressedInApplication(x, y);
        });
    }
    if (c.isTransparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        // Without an RGBA visual the window keeps its default one. The visual has to be chosen
        // before the window is realized, hence here in the constructor.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window_), visual);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
    if (c.vibrancyMaterial) {
        GtkCssProvider* css = gtk_css_provider_new();
        char* text = g_strdup_printf(kPanelCss, c.cornerRadius.value_or(0));
        gtk_css_provider_load_from_data(css, text, -1, nullptr);
        g_free(text);
        GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window_));
        gtk_style_context_add_class(style, "tessiva-panel");
        gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        // Undoes the app-paintable flag set for transparent windows, so that GTK draws the style
        // sheet's background. This block must therefore come after the transparency one.
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), FALSE);
    }
    gtk_container_add(GTK_CONTAINER(window_), content);
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* self = static_cast<GtkHostWindow*>(data);
                         // Returning TRUE stops GTK from destroying the window. When shouldClose
                         // answers false the result is TRUE and the window stays; without a
                         // callback GTK goes on as usual.
                         return self->events_.shouldClose && !self->events_.shouldClose();
                     }),
                     this);
    // The property changes in both directions, so the current value tells gaining the focus from
    // losing it. A standalone panel acts like a normal window and does not report the loss.
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                         auto* self = static_cast<GtkHostWindow*>(data);
                         if (gtk_window_is_active(GTK_WINDOW(w))) {
                             if (self->events_.becameActive) self->events_.becameActive();
                         } else if (!self->standalone_ && self->events_.lostFocus) {
                             self->events_.lostFocus();
                         }
                     }),
                     this);
}

// Destroying the widget comes first and giving up the reference last, since close still uses
// window_.
GtkHostWindow::~GtkHostWindow() {
    close();
    g_object_unref(window_);
}

void GtkHostWindow::present() {
    if (closed_) return;
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_window_present(window_);
}

void GtkHostWindow::orderOut() {
    if (!closed_) gtk_widget_hide(GTK_WIDGET(window_));
}

Rect GtkHostWindow::frame() const {
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    return {double(x), double(y), double(w), double(h)};
}

void GtkHostWindow::setFrame(const Rect& f) {
    // Fractions are cut off, so a stored width of 900.5 becomes 900 pixels.
    gtk_window_move(window_, static_cast<int>(f.x), static_cast<int>(f.y));
    gtk_window_resize(window_, static_cast<int>(f.width), static_cast<int>(f.height));
}

// Switches a panel between its floating form and an ordinary window with decorations and a taskbar
// entry. Other windows, closed ones and repeated values are left alone.
void GtkHostWindow::setStandalone(bool standalone) {
    if (!panel_ || closed_ || standalone == standalone_) return;
    standalone_ = standalone;
    // The hints count when the window is next mapped; a panel is shown after this.
    gtk_window_set_decorated(window_, standalone);
    gtk_window_set_skip_taskbar_hint(window_, !standalone);
    gtk_window_set_skip_pager_hint(window_, !standalone);
    gtk_window_set_type_hint(window_, standalone ? GDK_WINDOW_TYPE_HINT_NORMAL : GDK_WINDOW_TYPE_HINT_UTILITY);
    // Going back to a panel restores what the configuration asked for: a panel with level 0 is not
    // kept above, and one without the closable bit loses its close button again.
    gtk_window_set_keep_above(window_, !standalone && keepAbove_);
    gtk_window_set_deletable(window_, standalone || closable_);
}

// May be called more than once; the destructor calls it again after an explicit close. The signals
// are disconnected before the widget is destroyed, so losing the focus on the way out does not
// call back into the host.
void GtkHostWindow::close() {
    if (closed_) return;
    closed_ = true;
    clicks_.reset();
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkHostApplication::windowWillBeVisible(const ShellWindow& window) { UIUtils::windowWillBeVisibleShared(window); }
void GtkHostApplication::removeWindow(const ShellWindow& window) { UIUtils::removeWindowShared(window); }
void GtkHostApplication::activate() { shell_->activateIgnoringOtherApps(); }

std::optional<Rect> GtkHostApplication::screenContaining(double x, double y) const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    // For a point outside every monitor GDK picks a nearby one, so a result does not prove that
    // the point is on it.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, static_cast<int>(x), static_cast<int>(y));
    if (!monitor) return std::nullopt;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    return Rect{double(r.x), double(r.y), double(r.width), double(r.height)};
}

void GtkClipboardText::writeText(const std::string& text) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_clear(clipboard);
    // The length is given in bytes, so the text does not depend on a terminating zero.
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
}

std::optional<std::string> GtkClipboardText::readText() {
    // Runs the main loop while it waits for the clipboard's owner, so other events may be handled
    // before it returns. Null means there is no text to be had.
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
}

void DefaultAppLinkOpener::open(const std::string& url) {
    GError* error = nullptr;
    // A failure is only logged; the caller is not told. GLib allocates the error, so it is freed
    // here.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        LogError("Opening a link failed: " + escapedForLog(error ? error->message : "unknown"));
        if (error) g_error_free(error);
    }
}

}  // namespace tessiva::webui
