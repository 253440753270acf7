/*
 * Serves the window registry's application interface with GTK calls. Activation presents the
 * visible top-level windows, the appearance is worked out from the GTK settings at each call, and
 * main-thread checks and posts go to the executor. Close notices reach the registered observers in
 * the order they were added.
 */
#include "platform/gtk/GtkApplicationShell.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace tessiva::gtk {

std::string GtkShellWindow::debugDescription() const {
    return fmt::format("<GtkWindow: {}>", static_cast<const void*>(window_));
}

std::optional<std::string> GtkShellWindow::title() const {
    // GTK owns this text, so it is copied below; an untitled window and a null one both give no
    // title.
    const char* text = window_ ? gtk_window_get_title(window_) : nullptr;
    if (!text) return std::nullopt;
    return std::string(text);
}

GtkApplicationShell::GtkApplicationShell(GLibMainExecutor& executor) : executor_(executor) {}

void GtkApplicationShell::activateIgnoringOtherApps() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // gtk_window_present would also show a hidden window, so hidden ones are left out.
        if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present(window);
    }
    g_list_free(windows);
}

void GtkApplicationShell::activateRunningApplication(int) { activateIgnoringOtherApps(); }

std::string GtkApplicationShell::effectiveAppearanceName() const {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return kAppearanceAqua;
    gboolean preferDark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // A dark theme counts even without the preference: "Adwaita-dark" is lowered to
    // "adwaita-dark", which contains "dark".
    bool dark = preferDark || name.find("dark") != std::string::npos;
    return dark ? kAppearanceDarkAqua : kAppearanceAqua;
}

void GtkApplicationShell::observeWindowWillClose(std::function<void(const ShellWindow* window)> observer) {
    closeObservers_.push_back(std::move(observer));
}

void GtkApplicationShell::notifyWindowWillClose(const ShellWindow* window) {
    for (auto& observer : closeObservers_) observer(window);
}

}  // namespace tessiva::gtk
