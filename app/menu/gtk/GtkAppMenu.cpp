/*
 * Connects the toolkit-free menu model to GTK in two ways: as widgets that can be popped up, and
 * as keyboard accelerators on windows. Both offer an action to the model first or by its target,
 * and pass the rest to performFocusAction, which works on a window and the widget focused in it.
 * GTK callbacks receive raw pointers to heap records owned by the two classes, so the destructors
 * must detach from GTK before those records go. Enabled states come from the model, asked again
 * when a menu shows or a key is pressed.
 */
#include "app/menu/gtk/GtkAppMenu.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::app::menu {
namespace {

// Maps the Edit actions to WebKit's editing command names. The null result is for actions that
// editFocus is not called with, since performFocusAction sends it the seven Edit actions alone.
const char* webKitCommand(MenuAction action) {
    switch (action) {
        case MenuAction::undo: return WEBKIT_EDITING_COMMAND_UNDO;
        case MenuAction::redo: return WEBKIT_EDITING_COMMAND_REDO;
        case MenuAction::cut: return WEBKIT_EDITING_COMMAND_CUT;
        case MenuAction::copy: return WEBKIT_EDITING_COMMAND_COPY;
        case MenuAction::paste: return WEBKIT_EDITING_COMMAND_PASTE;
        case MenuAction::deleteSelection: return "Delete";
        case MenuAction::selectAll: return WEBKIT_EDITING_COMMAND_SELECT_ALL;
        default: return nullptr;
    }
}

// Returns true once the field has been asked, even if nothing was selected. Undo and Redo return
// false, so their keys can still reach the field.
bool editTextField(MenuAction action, GtkEditable* field) {
    switch (action) {
        case MenuAction::cut: gtk_editable_cut_clipboard(field); return true;
        case MenuAction::copy: gtk_editable_copy_clipboard(field); return true;
        case MenuAction::paste: gtk_editable_paste_clipboard(field); return true;
        case MenuAction::deleteSelection: gtk_editable_delete_selection(field); return true;
        // An end of -1 means up to the last character.
        case MenuAction::selectAll: gtk_editable_select_region(field, 0, -1); return true;
        default: return false;  // GTK 3 text fields keep no undo history
    }
}

bool editFocus(MenuAction action, GtkWindow* window) {
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus) return false;
    // Checked before the editable case because a web view does its editing in its own process: the
    // command is sent without waiting, and true means it was sent, not that it changed the page.
    if (WEBKIT_IS_WEB_VIEW(focus)) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), webKitCommand(action));
        return true;
    }
    if (GTK_IS_EDITABLE(focus)) return editTextField(action, GTK_EDITABLE(focus));
    return false;
}

void showAllWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        auto* window = GTK_WINDOW(node->data);
        // An iconified window still counts as visible to GTK, while a hidden one, such as the
        // closed about panel, does not; the test keeps hidden windows out of this.
        if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_deiconify(window);
    }
    g_list_free(windows);
}

}  // namespace

// A null window is accepted: Hide, Close and the Edit actions then return false, while Show All
// needs no window. The menu's own actions return false too, as they belong to AppMenu::perform.
bool performFocusAction(MenuAction action, GtkWindow* window) {
    switch (action) {
        case MenuAction::hide:
            if (!window) return false;
            gtk_window_iconify(window);
            return true;
        case MenuAction::hideOtherApplications:
            LogInfo("Hiding other applications is not available on this desktop");
            return false;
        case MenuAction::unhideAllApplications: showAllWindows(); return true;
        case MenuAction::performClose:
            if (!window) return false;
            gtk_window_close(window);
            return true;
        case MenuAction::undo:
        case MenuAction::redo:
        case MenuAction::cut:
        case MenuAction::copy:
        case MenuAction::paste:
        case MenuAction::deleteSelection:
        case MenuAction::selectAll: return window && editFocus(action, window);
        case MenuAction::about:
        case MenuAction::preferences:
        case MenuAction::terminate: return false;
    }
    return false;
}

// An empty key gives the default accelerator, with key 0 and no modifiers. Otherwise Ctrl is
// always included: "z" with shift becomes GDK_KEY_z with Ctrl and Shift.
GtkAccelerator acceleratorFor(const KeyEquivalent& keyEquivalent) {
    GtkAccelerator accelerator;
    if (keyEquivalent.key.empty()) return accelerator;
    // Takes the first byte alone, so a key is expected to be one ASCII character. Lower case is
    // the form GTK matches accelerators in; Shift is expressed by the modifier, not by a capital
    // letter.
    accelerator.key = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(keyEquivalent.key[0])));
    int modifiers = GDK_CONTROL_MASK;
    if (keyEquivalent.shift) modifiers |= GDK_SHIFT_MASK;
    if (keyEquivalent.option) modifiers |= GDK_MOD1_MASK;
    accelerator.modifiers = GdkModifierType(modifiers);
    return accelerator;
}

// --- menu widgets ---

GtkMenuWidgets::GtkMenuWidgets(std::shared_ptr<AppMenu> menu, GtkAccelGroup* accelGroup)
    : menu_model_(std::move(menu)), accelGroup_(accelGroup) {
    // Called from the body rather than the initializer list because build() fills entries_, which
    // is declared after menu_.
    menu_ = GTK_MENU(build(menu_model_->items()));
    g_object_ref_sink(menu_);
}

GtkMenuWidgets::~GtkMenuWidgets() {
    // Destroying the widgets disconnects their handlers while entries_ and extraActions_, which
    // those handlers point into, still exist; the members are freed after this body.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
}

// Makes one GtkMenu for a list of items and calls itself for submenus, so the whole tree ends up
// in the flat entries_ list, with a submenu's items ahead of their parent.
GtkWidget* GtkMenuWidgets::build(const std::vector<MenuItem>& items) {
    GtkWidget* shell = gtk_menu_new();
    if (accelGroup_) gtk_menu_set_accel_group(GTK_MENU(shell), accelGroup_);
    for (const auto& item : items) {
        if (item.isSeparator) {
            GtkWidget* separator = gtk_separator_menu_item_new();
            gtk_widget_show(separator);
            gtk_menu_shell_append(GTK_MENU_SHELL(shell), separator);
            continue;
        }
        GtkWidget* widget = gtk_menu_item_new_with_label(item.title.c_str());
        // The entry is a heap object because its address is given to the signal handler; it must
        // not move when entries_ grows. It holds a copy of the item.
        auto entry = std::make_unique<Entry>(Entry{this, item, widget});
        if (item.keyEquivalent) {
            const auto accelerator = acceleratorFor(*item.keyEquivalent);
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
            // This only draws the shortcut beside the title. The key itself is bound by
            // GtkMainMenu.
            if (GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), accelerator.key, accelerator.modifiers);
        }
        if (!item.submenu.empty()) gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build(item.submenu));
        if (item.action)
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                                 auto* e = static_cast<Entry*>(data);
                                 e->owner->activated(e->item);
                             }),
                             entry.get());
        gtk_widget_show(widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), widget);
        entries_.push_back(std::move(entry));
    }
    // Validation runs each time the menu opens, so a setting that changed since shows.
    g_signal_connect(shell, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<GtkMenuWidgets*>(data)->revalidate();
                     }),
                     this);
    // Sets the initial state; the call for the outermost list runs last and covers the whole tree.
    revalidate();
    return shell;
}

// The separator is prepended first and the item after it, so the item ends up on top. A later call
// goes above an earlier one. The new widget has no entry, so revalidate() and itemFor() do not
// touch it.
GtkWidget* GtkMenuWidgets::prependItem(const std::string& title, std::function<void()> activate) {
    GtkWidget* separator = gtk_separator_menu_item_new();
    gtk_widget_show(separator);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu_), separator);
    GtkWidget* widget = gtk_menu_item_new_with_label(title.c_str());
    // Stored behind a pointer so that the address given to the handler stays the same when the
    // vector grows.
    auto& action = extraActions_.emplace_back(std::make_unique<std::function<void()>>(std::move(activate)));
    g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         (*static_cast<std::function<void()>*>(data))();
                     }),
                     action.get());
    gtk_widget_show(widget);
    gtk_menu_shell_prepend(GTK_MENU_SHELL(menu_), widget);
    return widget;
}

void GtkMenuWidgets::revalidate() {
    for (const auto& entry : entries_)
        gtk_widget_set_sensitive(entry->widget, menu_model_->validateMenuItem(entry->item));
}

// An item without an action matches nothing here. Null means the tree has no item with this
// action.
GtkWidget* GtkMenuWidgets::itemFor(MenuAction action) const {
    for (const auto& entry : entries_)
        if (entry->item.action == action) return entry->widget;
    return nullptr;
}

void GtkMenuWidgets::activated(const MenuItem& item) {
    if (!item.action) return;
    if (item.target == MenuTarget::menu) {
        menu_model_->perform(*item.action);
        return;
    }
    // Stays null when none of the process's windows is active, which performFocusAction accepts.
    GtkWindow* active = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node && !active; node = node->next)
        if (gtk_window_is_active(GTK_WINDOW(node->data))) active = GTK_WINDOW(node->data);
    g_list_free(windows);
    performFocusAction(*item.action, active);
}

// --- main menu accelerators ---

struct GtkMainMenu::Binding {
    // Data for one accelerator's closure. The owner is a plain pointer, so the closure must not
    // run after the menu is gone.
    GtkMainMenu* owner;
    MenuAction action;
};

GtkMainMenu::GtkMainMenu(std::shared_ptr<AppMenu> menu) : menu_(std::move(menu)), accelGroup_(gtk_accel_group_new()) {
    forEachItem(menu_->items(), [this](const MenuItem& item) {
        if (!item.action || !item.keyEquivalent) return;
        const auto accelerator = acceleratorFor(*item.keyEquivalent);
        // The closure keeps the binding's address, so each binding is allocated separately and
        // lives in bindings_ until the destructor has run.
        auto& binding = bindings_.emplace_back(std::make_unique<Binding>(Binding{this, *item.action}));
        GClosure* closure = g_cclosure_new(
            G_CALLBACK(+[](GtkAccelGroup*, GObject* target, guint, GdkModifierType, gpointer data) -> gboolean {
                auto* b = static_cast<Binding*>(data);
                return b->owner->activate(b->action, GTK_IS_WINDOW(target) ? GTK_WINDOW(target) : nullptr);
            }),
            binding.get(), nullptr);
        // The group takes over the closure, so it is not released here.
        gtk_accel_group_connect(accelGroup_, accelerator.key, accelerator.modifiers, GTK_ACCEL_VISIBLE, closure);
    });
}

GtkMainMenu::~GtkMainMenu() {
    // The hook carries this object as its data, so it goes first; a window mapped later would
    // otherwise call into a destroyed menu.
    if (mapHook_) g_signal_remove_emission_hook(mapSignal_, mapHook_);
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next) {
        GSList* groups = gtk_accel_groups_from_object(G_OBJECT(node->data));
        // Windows hold references to the group and may outlive this object. Without the removal
        // their keys would still run closures whose bindings have been freed.
        if (g_slist_find(groups, accelGroup_)) gtk_window_remove_accel_group(GTK_WINDOW(node->data), accelGroup_);
    }
    g_list_free(windows);
    g_object_unref(accelGroup_);
}

void GtkMainMenu::attach(GtkWindow* window) {
    // The list belongs to GTK and is not freed. The check matters because a window that is hidden
    // and shown again maps again, and GTK does not accept the same group twice on one window.
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window));
    if (g_slist_find(groups, accelGroup_)) return;
    gtk_window_add_accel_group(window, accelGroup_);
}

void GtkMainMenu::attachToAllWindows() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* node = windows; node; node = node->next)
        if (gtk_window_get_window_type(GTK_WINDOW(node->data)) == GTK_WINDOW_TOPLEVEL) attach(GTK_WINDOW(node->data));
    g_list_free(windows);
    // A second call scans the windows again but installs no second hook.
    if (mapHook_) return;
    mapSignal_ = g_signal_lookup("map", GTK_TYPE_WIDGET);
    mapHook_ = g_signal_add_emission_hook(
        mapSignal_, 0,
        +[](GSignalInvocationHint*, guint count, const GValue* values, gpointer data) -> gboolean {
            if (count == 0) return TRUE;
            GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
            // The hook sees the map signal of every widget, so it picks out real top-level
            // windows; popups such as menus and tooltips are skipped.
            if (GTK_IS_WINDOW(object) && gtk_window_get_window_type(GTK_WINDOW(object)) == GTK_WINDOW_TOPLEVEL)
                static_cast<GtkMainMenu*>(data)->attach(GTK_WINDOW(object));
            // TRUE keeps the hook installed for the next emission.
            return TRUE;
        },
        this, nullptr);
}

// The result tells GTK whether the key was used. With Preferences disabled, Ctrl+comma stops at
// the first check and returns false; with Copy, perform() declines and the focus action decides.
bool GtkMainMenu::activate(MenuAction action, GtkWindow* window) {
    if (!menu_->isEnabled(action)) return false;
    if (menu_->perform(action)) return true;
    return performFocusAction(action, window);
}

}  // namespace tessiva::app::menu
