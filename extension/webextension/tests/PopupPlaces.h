#pragma once

// Where the popup's controls lie in the host's popup window. The popup's own view code
// lays the same inputs out off screen at the same width, and the controls are found by
// what they are (a button by its text or icon, the site's switch), as the popup's GTK
// tests find them; a change of the popup's layout moves both alike. The window's size
// tells which layout the host shows.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "extension/designsystem/LayoutConstants.h"
#include "extension/popup/gtk/FixedWidthBin.h"
#include "extension/popup/gtk/PopupStyles.h"
#include "extension/popup/gtk/TreeRenderer.h"
#include "extension/popup/gtk/tests/GtkTestSupport.h"
#include "extension/popup/views/PopupView.h"

namespace tessiva::testing {

// A point inside a window, relative to its top left corner.
struct Spot {
    int x;
    int y;
};

struct WindowSize {
    int width;
    int height;
    bool operator==(const WindowSize&) const = default;
};

class PopupPlaces {
public:
    explicit PopupPlaces(const extension::PopupViewInputs& inputs)
        : styles_(std::make_shared<extension::gtk::PopupStyles>(extension::gtk::systemAppearanceName())),
          renderer_([this] { styles_->loadControls(renderer_.controlClasses().classes()); }) {
        GtkWidget* root = renderer_.render(extension::popupView(inputs, {}));
        styles_->loadControls(renderer_.controlClasses().classes());
        window_ = gtk_offscreen_window_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(window_), "ds-popup");
        GtkWidget* bin = extension::gtk::fixedWidthBinNew(static_cast<int>(designsystem::kPopupWidth));
        gtk_container_add(GTK_CONTAINER(bin), root);
        gtk_container_add(GTK_CONTAINER(window_), bin);
        gtk_widget_show_all(window_);
        extension::gtk::testing::pumpGtk();
        GtkRequisition natural;
        gtk_widget_get_preferred_size(window_, nullptr, &natural);
        GtkAllocation allocation{0, 0, natural.width, natural.height};
        gtk_widget_size_allocate(window_, &allocation);
        size_ = {natural.width, natural.height};
    }
    ~PopupPlaces() { gtk_widget_destroy(window_); }
    PopupPlaces(const PopupPlaces&) = delete;
    PopupPlaces& operator=(const PopupPlaces&) = delete;

    WindowSize size() const { return size_; }

    std::optional<Spot> button(const std::string& text) const {
        return middleOf(extension::gtk::testing::buttonWithText(window_, text));
    }
    std::optional<Spot> buttonWithImage(const std::string& asset) const {
        return middleOf(extension::gtk::testing::buttonWithImage(window_, asset));
    }
    // The site's switch: the one drawn switch of the popup.
    std::optional<Spot> siteSwitch() const {
        return middleOf(extension::gtk::testing::firstOfType(window_, GTK_TYPE_DRAWING_AREA));
    }

private:
    std::optional<Spot> middleOf(GtkWidget* widget) const {
        if (!widget) return std::nullopt;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(widget, window_, gtk_widget_get_allocated_width(widget) / 2,
                                              gtk_widget_get_allocated_height(widget) / 2, &x, &y)) {
            return std::nullopt;
        }
        return Spot{x, y};
    }

    std::shared_ptr<extension::gtk::PopupStyles> styles_;
    extension::gtk::TreeRenderer renderer_;
    GtkWidget* window_ = nullptr;
    WindowSize size_{};
};

}  // namespace tessiva::testing
