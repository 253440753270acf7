#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::app::menu {

// What a menu item does. The first three are handled by the menu itself; the others go
// to whatever holds the focus (the focused window or its web view).
enum class MenuAction {
    about,
    preferences,
    terminate,
    hide,
    hideOtherApplications,
    unhideAllApplications,
    performClose,
    undo,
    redo,
    cut,
    copy,
    paste,
    deleteSelection,
    selectAll,
};

// The action's message name ("aboutHandler:", "copy:"), for logs and tests.
std::string_view selectorName(MenuAction action);

enum class MenuTarget { menu, focus };

// A key equivalent: the key with the primary modifier (Command, Ctrl on this platform),
// plus optionally Shift and Option (Alt).
struct KeyEquivalent {
    std::string key;
    bool shift = false;
    bool option = false;
    bool operator==(const KeyEquivalent&) const = default;
};

struct MenuItem {
    bool isSeparator = false;
    std::string titleKey;  // key in "Localizable"; empty for an untitled item
    std::string title;     // the localized text
    std::optional<KeyEquivalent> keyEquivalent;
    std::optional<MenuAction> action;
    MenuTarget target = MenuTarget::focus;
    std::vector<MenuItem> submenu;

    static MenuItem separator() { return MenuItem{.isSeparator = true}; }
};

// The seven titles of the Edit menu, localized.
struct EditMenuTitles {
    std::string undo, redo, cut, copy, paste, deleteTitle, selectAll;
    // Looked up once per process.
    static const EditMenuTitles& localized();
};

}  // namespace tessiva::app::menu
