#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "extension/designsystem/ViewNode.h"
#include "extension/popup/gtk/PopupStyles.h"
#include "extension/popup/gtk/TreeRenderer.h"
#include "extension/popup/views/PopupView.h"

namespace tessiva::extension::gtk {

// Shows the popup in a small undecorated window and keeps it drawn from the view state.
// Without a display (no styles given) it keeps only the view tree. GTK main thread only.
class PopupViewController {
public:
    // `styles` null: headless.
    PopupViewController(std::shared_ptr<PopupViewState> viewState, std::shared_ptr<PopupStyles> styles,
                        std::string locale = {});
    ~PopupViewController();
    PopupViewController(const PopupViewController&) = delete;
    PopupViewController& operator=(const PopupViewController&) = delete;

    // The popover is about to appear: tells the store, then shows the window; the store
    // hears that it opened once the window is on screen (at once when headless).
    void present();
    // Closes the popover.
    void dismissPopover();

    // The view tree of the current view state.
    const designsystem::Node& tree();
    // The window (null when headless) and what the popover asked for after its last layout.
    GtkWidget* window() const { return window_; }
    designsystem::Size preferredContentSize() const { return preferredSize_; }
    const TreeRenderer* renderer() const { return renderer_.get(); }

    // Draws the newest view state now instead of at the next idle moment.
    void flush();

private:
    void viewStateChanged();
    void rebuild();
    void layoutDone();

    static void onMap(GtkWidget*, gpointer self);
    static void onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self);
    static gboolean onIdle(gpointer self);

    std::shared_ptr<PopupViewState> viewState_;
    std::shared_ptr<PopupStyles> styles_;
    std::string locale_;
    PopupViewActions actions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    designsystem::Node tree_;
    bool dirty_ = true;
    guint idleSource_ = 0;

    std::unique_ptr<TreeRenderer> renderer_;
    GtkWidget* window_ = nullptr;
    GtkWidget* content_ = nullptr;
    designsystem::Size preferredSize_;
};

}  // namespace tessiva::extension::gtk
