/*
 * Builds the item tree of either the main menu or the status bar menu and runs the actions this
 * code handles itself. The constructor picks one of the two layouts once, and titles come from a
 * process-wide cache. Before showing an item, a caller can ask validateMenuItem; perform applies
 * the same isEnabled test again before it dispatches to a handler. Items aimed at
 * MenuTarget::focus, such as copy or hide, are only described here, and perform does not carry
 * them out.
 */
#include "app/menu/AppMenu.h"

#include <map>
#include <mutex>

#include <fmt/format.h>

#include "shared/logger/Logger.h"
#include "shared/strings/Localized.h"

namespace tessiva::app::menu {
namespace {

// Titles are looked up once per process and kept.
const std::string& localizedTitle(const std::string& key) {
    // The lock covers lookup and insertion, since menus may be built on several threads. The
    // returned reference outlives the lock because std::map nodes do not move on insertion and no
    // entry is erased or changed.
    static std::mutex mutex;
    static std::map<std::string, std::string> titles;
    std::lock_guard lock(mutex);
    auto it = titles.find(key);
    if (it == titles.end()) it = titles.emplace(key, Localized::string(key)).first;
    return it->second;
}

MenuItem item(const std::string& key, std::optional<KeyEquivalent> keyEquivalent, MenuAction action,
              MenuTarget target) {
    MenuItem result;
    result.titleKey = key;
    result.title = localizedTitle(key);
    result.keyEquivalent = std::move(keyEquivalent);
    result.action = action;
    result.target = target;
    return result;
}

// Keeps `key` as the titleKey but replaces the title that item() looked up with the given `title`.
MenuItem editItem(const std::string& key, const std::string& title, std::optional<KeyEquivalent> keyEquivalent,
                  MenuAction action) {
    MenuItem result = item(key, std::move(keyEquivalent), action, MenuTarget::focus);
    result.title = title;
    return result;
}

KeyEquivalent key(std::string k, bool shift = false, bool option = false) { return {std::move(k), shift, option}; }

}  // namespace

AppMenu::AppMenu(std::string title, bool isStatusBarMenu, Dependencies dependencies)
    : title_(std::move(title)),
      isStatusBarMenu_(isStatusBarMenu),
      d_(std::move(dependencies)),
      items_(isStatusBarMenu ? statusBarItems() : mainMenuItems()) {}

std::vector<MenuItem> AppMenu::mainMenuItems() {
    // This top-level entry gets no title or titleKey here, unlike the edit menu below.
    MenuItem application;
    application.submenu = {
        item("app_menu_about_title", std::nullopt, MenuAction::about, MenuTarget::menu),
        MenuItem::separator(),
        item("app_menu_preferences_title", key(","), MenuAction::preferences, MenuTarget::menu),
        MenuItem::separator(),
        item("app_menu_hide_title", key("h"), MenuAction::hide, MenuTarget::focus),
        item("app_menu_hide_others_title", key("h", false, true), MenuAction::hideOtherApplications,
             MenuTarget::focus),
        item("app_menu_show_all_title", std::nullopt, MenuAction::unhideAllApplications, MenuTarget::focus),
        MenuItem::separator(),
        item("app_menu_close_title", key("w"), MenuAction::performClose, MenuTarget::focus),
        MenuItem::separator(),
        item("app_menu_quit_title", key("q"), MenuAction::terminate, MenuTarget::menu),
    };

    const auto& edit = EditMenuTitles::localized();
    MenuItem editMenu;
    editMenu.titleKey = "app_menu_edit_title";
    editMenu.title = localizedTitle(editMenu.titleKey);
    editMenu.submenu = {
        editItem("app_menu_undo_title", edit.undo, key("z"), MenuAction::undo),
        editItem("app_menu_redo_title", edit.redo, key("z", true), MenuAction::redo),
        MenuItem::separator(),
        editItem("app_menu_cut_title", edit.cut, key("x"), MenuAction::cut),
        editItem("app_menu_copy_title", edit.copy, key("c"), MenuAction::copy),
        editItem("app_menu_paste_title", edit.paste, key("v"), MenuAction::paste),
        editItem("app_menu_delete_title", edit.deleteTitle, std::nullopt, MenuAction::deleteSelection),
        MenuItem::separator(),
        editItem("app_menu_select_all_title", edit.selectAll, key("a"), MenuAction::selectAll),
    };
    return {std::move(application), std::move(editMenu)};
}

std::vector<MenuItem> AppMenu::statusBarItems() {
    return {
        item("app_menu_about_title", std::nullopt, MenuAction::about, MenuTarget::menu),
        item("app_menu_preferences_title", key(","), MenuAction::preferences, MenuTarget::menu),
        MenuItem::separator(),
        item("app_menu_quit_title", key("q"), MenuAction::terminate, MenuTarget::menu),
    };
}

// Only preferences can be disabled: it needs a settings manager that reports the first run as
// over, so a null manager also disables it.
bool AppMenu::isEnabled(MenuAction action) const {
    if (action != MenuAction::preferences) return true;
    return d_.userSettingsManager && !d_.userSettingsManager->firstRun();
}

bool AppMenu::validateMenuItem(const MenuItem& item) const {
    // Separators and items without an action, such as the submenu holders, have nothing to check
    // and count as valid.
    if (item.isSeparator || !item.action) return true;
    return isEnabled(*item.action);
}

void AppMenu::aboutHandler() {
    if (d_.showAboutPanel) d_.showAboutPanel();
}

// Both the controller and the event bus must be set, and the event is posted only after
// showSettings returns.
void AppMenu::preferencesHandler() {
    d_.webViewAppsController->showSettings();
    d_.eventBus->post(AppEvent::settingsWindowOpened);
}

void AppMenu::terminationHandler() {
    if (d_.quitFromMenu) d_.quitFromMenu();
}

// Returns true once a handler was called, even if its callback is empty. False means either a
// disabled action or one not handled here, such as undo.
bool AppMenu::perform(MenuAction action) {
    if (!isEnabled(action)) {
        LogDebug(fmt::format("Menu action {} is disabled", selectorName(action)));
        return false;
    }
    switch (action) {
        case MenuAction::about: aboutHandler(); return true;
        case MenuAction::preferences: preferencesHandler(); return true;
        case MenuAction::terminate: terminationHandler(); return true;
        default: return false;
    }
}

// Depth first, each parent before its submenu, separators included. The main menu gives 22 calls:
// the application entry, its 11 items, the edit entry, its 9 items.
void forEachItem(const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& visit) {
    for (const auto& item : items) {
        visit(item);
        forEachItem(item.submenu, visit);
    }
}

}  // namespace tessiva::app::menu
