#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <vector>

#include "app/menu/AppMenu.h"

namespace tessiva::app::menu {

// Runs the actions that belong to the focus on a GTK window: the Edit actions go to the
// focused web view (or text field), Hide iconifies the window, Show All brings back the
// product's iconified windows, Close closes the window. False when the action has no
// effect here, so the key goes on to the focused widget.
bool performFocusAction(MenuAction action, GtkWindow* window);

// The accelerator of a key equivalent: the key with Ctrl (for Command), Shift and Alt
// (for Option).
struct GtkAccelerator {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
};
GtkAccelerator acceleratorFor(const KeyEquivalent& keyEquivalent);

// Widgets for a menu tree. The menu's own actions go to it, the others to the focused
// window; items are enabled after the menu's validation each time their menu shows and
// on revalidate(). The widgets stay alive as long as this object.
class GtkMenuWidgets {
public:
    GtkMenuWidgets(std::shared_ptr<AppMenu> menu, GtkAccelGroup* accelGroup = nullptr);
    ~GtkMenuWidgets();
    GtkMenuWidgets(const GtkMenuWidgets&) = delete;
    GtkMenuWidgets& operator=(const GtkMenuWidgets&) = delete;

    // The top level: a GtkMenu holding the tree's items.
    GtkMenu* menu() const { return menu_; }
    // Puts an item that runs `activate` at the top, followed by a separator.
    GtkWidget* prependItem(const std::string& title, std::function<void()> activate);
    // Applies the menu's validation to every item now.
    void revalidate();
    // The item widget of an action (tests and revalidation).
    GtkWidget* itemFor(MenuAction action) const;

private:
    struct Entry {
        GtkMenuWidgets* owner;
        MenuItem item;
        GtkWidget* widget;
    };
    GtkWidget* build(const std::vector<MenuItem>& items);
    void activated(const MenuItem& item);

    std::shared_ptr<AppMenu> menu_model_;
    GtkAccelGroup* accelGroup_;
    GtkMenu* menu_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::vector<std::unique_ptr<std::function<void()>>> extraActions_;
};

// The main menu on GTK: its key equivalents as accelerators on the product's windows.
// An accelerator of a disabled item does nothing and lets the key through.
class GtkMainMenu {
public:
    explicit GtkMainMenu(std::shared_ptr<AppMenu> menu);
    ~GtkMainMenu();
    GtkMainMenu(const GtkMainMenu&) = delete;
    GtkMainMenu& operator=(const GtkMainMenu&) = delete;

    GtkAccelGroup* accelGroup() const { return accelGroup_; }
    const AppMenu& model() const { return *menu_; }
    // Adds the accelerators to one window (once per window).
    void attach(GtkWindow* window);
    // Adds them to every top-level window the process has and maps from now on, until
    // this object goes.
    void attachToAllWindows();
    // What an accelerator does: the menu's own action, or the focus action on `window`.
    bool activate(MenuAction action, GtkWindow* window);

private:
    struct Binding;
    std::shared_ptr<AppMenu> menu_;
    GtkAccelGroup* accelGroup_;
    std::vector<std::unique_ptr<Binding>> bindings_;
    gulong mapHook_ = 0;
    guint mapSignal_ = 0;
};

}  // namespace tessiva::app::menu
