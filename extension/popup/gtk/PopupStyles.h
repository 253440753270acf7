#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/info/ApplicationId.h"
#include "extension/palette/gtk/PaletteStyleProvider.h"
#include "extension/popup/gtk/DesignSystemCss.h"

namespace tessiva::extension::gtk {

// The popup's look on a screen: the palette's colours for the current appearance and the
// design system's CSS over them. GTK main thread only.
class PopupStyles {
public:
    explicit PopupStyles(std::string_view appearanceName, GdkScreen* screen = nullptr);
    ~PopupStyles();
    PopupStyles(const PopupStyles&) = delete;
    PopupStyles& operator=(const PopupStyles&) = delete;

    // Every styled widget takes the new appearance's colours at once.
    void setAppearanceName(std::string_view appearanceName);
    const std::string& appearanceName() const { return palette_.appearanceName(); }

    // Loads the CSS for these control classes.
    void loadControls(const std::vector<ControlClass>& classes);
    const std::optional<std::string>& loadError() const { return loadError_; }

private:
    palette::PaletteStyleProvider palette_;
    GdkScreen* screen_;
    GtkCssProvider* controls_;
    std::optional<std::string> loadError_;
};

// The desktop's own appearance as a name of the palette: dark or high-contrast GTK themes
// give their variants, anything else the light one.
std::string systemAppearanceName(GtkSettings* settings = nullptr);

// The extension's appearance: the user's theme choice reaches the popup's styles.
class GtkApplicationAppearance final : public app::ApplicationAppearance {
public:
    explicit GtkApplicationAppearance(std::shared_ptr<PopupStyles> styles) : styles_(std::move(styles)) {}
    void setAppearance(std::optional<app::Theme> appearance) override;

private:
    std::shared_ptr<PopupStyles> styles_;
};

}  // namespace tessiva::extension::gtk
