/*
 * Keeps one GTK CSS provider on a screen and refills it when the appearance changes. The
 * constructor and setAppearance both go through load, which generates the CSS and hands it to GTK;
 * parse errors come back through onParsingError while that call runs, and the first one is kept
 * and logged.
 */
#include "extension/palette/gtk/PaletteStyleProvider.h"

#include "extension/palette/gtk/PaletteCss.h"
#include "shared/logger/Logger.h"

#include <stdexcept>

namespace tessiva::palette {

PaletteStyleProvider::PaletteStyleProvider(std::string_view appearanceName, GdkScreen* screen)
    : appearanceName_(appearanceName), screen_(screen ? screen : gdk_screen_get_default()) {
    // Thrown before any reference is taken, because the destructor does not run for a constructor
    // that throws.
    if (!screen_) throw std::runtime_error("PaletteStyleProvider: no display to style");
    g_object_ref(screen_);
    provider_ = gtk_css_provider_new();
    // Connected before the first load so that its errors are caught too.
    g_signal_connect(provider_, "parsing-error", G_CALLBACK(&PaletteStyleProvider::onParsingError), this);
    load();
    gtk_style_context_add_provider_for_screen(screen_, GTK_STYLE_PROVIDER(provider_),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// The signal handler holds a raw `this`, so it is disconnected before the reference is dropped:
// GTK may still hold the provider elsewhere.
PaletteStyleProvider::~PaletteStyleProvider() {
    gtk_style_context_remove_provider_for_screen(screen_, GTK_STYLE_PROVIDER(provider_));
    g_signal_handlers_disconnect_by_data(provider_, this);
    g_object_unref(provider_);
    g_object_unref(screen_);
}

void PaletteStyleProvider::setAppearance(std::string_view appearanceName) {
    // The same name returns early even if its last load failed.
    if (appearanceName == appearanceName_) return;
    appearanceName_ = appearanceName;
    load();
}

void PaletteStyleProvider::load() {
    // Cleared first, so loadError speaks of the latest load alone.
    loadError_.reset();
    const std::string css = paletteCss(appearanceName_);
    GError* error = nullptr;
    if (!gtk_css_provider_load_from_data(provider_, css.data(), static_cast<gssize>(css.size()), &error) && error) {
        // A message from onParsingError carries the line number and is kept in preference to this
        // one.
        if (!loadError_) loadError_ = error->message;
    }
    if (error) g_error_free(error);
    if (loadError_) {
        LogError("Palette CSS for appearance '" + appearanceName_ + "' did not load: " + *loadError_);
    }
}

void PaletteStyleProvider::onParsingError(GtkCssProvider*, GtkCssSection* section, GError* error, gpointer self) {
    auto* provider = static_cast<PaletteStyleProvider*>(self);
    if (provider->loadError_) return;
    std::string message = error ? error->message : "unknown error";
    // GTK counts section lines from 0; adding 1 gives the number an editor shows.
    if (section) message += " at line " + std::to_string(gtk_css_section_get_start_line(section) + 1);
    provider->loadError_ = message;
}

}  // namespace tessiva::palette
