#pragma once

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessiva::palette {

// The token colours as named GTK colours (@<token>) for every widget on a screen, for
// one appearance at a time. Lives on the GTK main thread.
class PaletteStyleProvider {
public:
    // Installs the palette for `appearanceName` on `screen`, the default screen when null.
    explicit PaletteStyleProvider(std::string_view appearanceName, GdkScreen* screen = nullptr);
    ~PaletteStyleProvider();
    PaletteStyleProvider(const PaletteStyleProvider&) = delete;
    PaletteStyleProvider& operator=(const PaletteStyleProvider&) = delete;

    // Reloads the colours when the name differs from the current one; styled widgets
    // follow at once.
    void setAppearance(std::string_view appearanceName);
    const std::string& appearanceName() const { return appearanceName_; }

    // GTK's parsing error of the last load, if it reported one (it is logged as well).
    const std::optional<std::string>& loadError() const { return loadError_; }
    GtkCssProvider* cssProvider() const { return provider_; }

private:
    void load();
    static void onParsingError(GtkCssProvider*, GtkCssSection* section, GError* error, gpointer self);

    std::string appearanceName_;
    GdkScreen* screen_ = nullptr;
    GtkCssProvider* provider_ = nullptr;
    std::optional<std::string> loadError_;
};

}  // namespace tessiva::palette
