/*
 * Builds the about panel from GTK's stock about dialog and keeps one shared copy of it.
 * makeAboutDialog fills a new dialog and arranges for closing to hide it; presentAboutDialog calls
 * it on the first request and later presents the same widget again. The shared panel's texts are
 * therefore read once.
 */
#include "app/menu/gtk/AboutDialog.h"

#include "app/services/about/AppInfoServices.h"
#include <fmt/format.h>

#include "shared/logger/Logger.h"
#include "shared/strings/Localized.h"

namespace tessiva::app::menu {

GtkAboutDialog* makeAboutDialog(const std::string& version,
                                const std::vector<services::ThirdPartyDependency>& components,
                                const std::filesystem::path& logo) {
    auto* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
    gtk_window_set_default_size(GTK_WINDOW(dialog), 460, 420);
    if (!logo.empty()) {
        if (GdkPixbuf* image = gdk_pixbuf_new_from_file_at_size(logo.c_str(), 64, 64, nullptr)) {
            gtk_about_dialog_set_logo(dialog, image);
            // The dialog keeps its own reference to the image, so the one from loading is given up
            // here.
            g_object_unref(image);
        } else {
            LogError(fmt::format("Cannot load the about panel's logo {}", logo.string()));
        }
    }
    gtk_about_dialog_set_program_name(dialog, Localized::string("app_displayed_name").c_str());
    gtk_about_dialog_set_version(dialog, version.c_str());
    std::vector<std::string> lines;
    lines.reserve(components.size());
    for (const auto& component : components)
        lines.push_back(component.version.empty() ? component.name : component.name + " " + component.version);
    // These pointers refer to text inside lines, so lines must be complete by now and stay
    // unchanged until the section is added. GTK wants a null-terminated array and copies the
    // strings, so both vectors may go afterwards.
    std::vector<const gchar*> people;
    for (const auto& line : lines) people.push_back(line.c_str());
    people.push_back(nullptr);
    if (!lines.empty()) gtk_about_dialog_add_credit_section(dialog, "Components", people.data());
    // Closing only hides it, so the next About shows the same panel.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                         gtk_widget_hide(GTK_WIDGET(d));
                     }),
                     nullptr);
    // This handler returns TRUE, which stops GTK's default of destroying the window.
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    return dialog;
}

void presentAboutDialog() {
    static GtkAboutDialog* dialog = nullptr;
    if (!dialog) {
        dialog = makeAboutDialog(services::kProductVersion, services::thirdPartyDependencies(),
                                 Localized::bundle()->resourcePath() / "images" / "tray" / "active.svg");
        // Gives the static pointer a reference of its own, held until the process ends.
        g_object_ref_sink(dialog);
    }
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace tessiva::app::menu
