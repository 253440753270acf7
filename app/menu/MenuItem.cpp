/*
 * Turns menu actions into their message names and keeps the localized titles of the Edit menu.
 */
#include "app/menu/MenuItem.h"

#include "shared/strings/Localized.h"

namespace tessiva::app::menu {

// The views point at string literals, so they stay valid for the whole run. The switch has no
// default, which lets a compiler warn about an enumerator without a name; only a value outside the
// enumeration reaches the empty result.
std::string_view selectorName(MenuAction action) {
    switch (action) {
        case MenuAction::about: return "aboutHandler:";
        case MenuAction::preferences: return "preferencesHandler:";
        case MenuAction::terminate: return "terminationHandler:";
        case MenuAction::hide: return "hide:";
        case MenuAction::hideOtherApplications: return "hideOtherApplications:";
        case MenuAction::unhideAllApplications: return "unhideAllApplications:";
        case MenuAction::performClose: return "performClose:";
        case MenuAction::undo: return "undo:";
        case MenuAction::redo: return "redo:";
        case MenuAction::cut: return "cut:";
        case MenuAction::copy: return "copy:";
        case MenuAction::paste: return "paste:";
        case MenuAction::deleteSelection: return "delete:";
        case MenuAction::selectAll: return "selectAll:";
    }
    return "";
}

const EditMenuTitles& EditMenuTitles::localized() {
    // Filled by position, so the lookups must follow the order in which the fields are declared. A
    // language change after the first call is not picked up.
    static const EditMenuTitles titles{
        Localized::string("app_menu_undo_title"),   Localized::string("app_menu_redo_title"),
        Localized::string("app_menu_cut_title"),    Localized::string("app_menu_copy_title"),
        Localized::string("app_menu_paste_title"),  Localized::string("app_menu_delete_title"),
        Localized::string("app_menu_select_all_title"),
    };
    return titles;
}

}  // namespace tessiva::app::menu
