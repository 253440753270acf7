/*
 * Holds the popup's CSS on one screen and decides which palette appearance it shows. Control rules
 * live in a provider of their own, so loadControls() can replace them without touching the
 * palette, and a change of appearance leaves them loaded. Parsing errors come back through a
 * signal into loadError_. The appearance name follows either the user's choice or the desktop's
 * GTK settings.
 */
#include "extension/popup/gtk/PopupStyles.h"

#include <algorithm>
#include <cctype>

#include "shared/logger/Logger.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::extension::gtk {

namespace {

// Runs inside loadControls(), once per error, with loadError_ as its data; each error overwrites
// the one before, so the last is kept while the log gets them all. GTK counts lines from 0, hence
// the + 1.
void onParsingError(GtkCssProvider*, GtkCssSection* section, GError* error, gpointer data) {
    auto* target = static_cast<std::optional<std::string>*>(data);
    const std::string message = "design system CSS, line " + std::to_string(gtk_css_section_get_start_line(section) + 1) +
                                ": " + (error ? error->message : "unknown error");
    LogError(message);
    *target = message;
}

}  // namespace

PopupStyles::PopupStyles(std::string_view appearanceName, GdkScreen* screen)
    : palette_(appearanceName, screen),
      screen_(screen ? screen : gdk_screen_get_default()),
      controls_(gtk_css_provider_new()) {
    // Connected before the first load, so errors in that one are caught as well.
    g_signal_connect(controls_, "parsing-error", G_CALLBACK(onParsingError), &loadError_);
    // Above the palette, so the control rules see the palette's colours.
    gtk_style_context_add_provider_for_screen(screen_, GTK_STYLE_PROVIDER(controls_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    loadControls({});
}

PopupStyles::~PopupStyles() {
    // The screen holds its own reference to the provider, so it is detached first; the handler
    // goes too, because it points at a member of this object.
    gtk_style_context_remove_provider_for_screen(screen_, GTK_STYLE_PROVIDER(controls_));
    g_signal_handlers_disconnect_by_data(controls_, &loadError_);
    g_object_unref(controls_);
}

void PopupStyles::setAppearanceName(std::string_view appearanceName) { palette_.setAppearance(appearanceName); }

void PopupStyles::loadControls(const std::vector<ControlClass>& classes) {
    // Cleared before loading, since the handler fills it during the load: an empty value
    // afterwards means that no error was reported.
    loadError_.reset();
    const std::string css = designSystemCss(classes);
    // Loading replaces everything the provider held, so `classes` must be the complete list, not
    // just the new ones.
    gtk_css_provider_load_from_data(controls_, css.data(), static_cast<gssize>(css.size()), nullptr);
}

std::string systemAppearanceName(GtkSettings* settings) {
    if (!settings) settings = gtk_settings_get_default();
    if (!settings) return kAppearanceAqua;
    gchar* theme = nullptr;
    gboolean preferDark = FALSE;
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &preferDark, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    // Lower case makes the searches below ignore case: "Adwaita-dark" contains "dark" and gives
    // the dark variant, "HighContrastInverse" contains both "highcontrast" and "inverse" and gives
    // the dark high-contrast one.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const bool dark = preferDark || name.find("dark") != std::string::npos || name.find("inverse") != std::string::npos;
    if (name.find("highcontrast") != std::string::npos) {
        return dark ? kAppearanceHighContrastDarkAqua : kAppearanceHighContrastAqua;
    }
    return dark ? kAppearanceDarkAqua : kAppearanceAqua;
}

void GtkApplicationAppearance::setAppearance(std::optional<app::Theme> appearance) {
    if (!appearance) {
        // No choice means the desktop's appearance as it is at this call; only this path can lead
        // to a high-contrast variant.
        styles_->setAppearanceName(systemAppearanceName());
        return;
    }
    styles_->setAppearanceName(*appearance == app::Theme::dark ? kAppearanceDarkAqua : kAppearanceAqua);
}

}  // namespace tessiva::extension::gtk
