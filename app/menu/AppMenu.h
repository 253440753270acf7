#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/core/urlschemes/UrlSchemesProcessor.h"
#include "app/menu/MenuItem.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app::menu {

// The application's menu, free of any toolkit: the main menu (application and Edit
// submenus) or the short list of the menu-bar icon (About, Preferences, Quit). It runs
// About, Preferences and Quit itself and decides which of its items are enabled; the
// toolkit layer shows it and sends the other actions to the focus. Main thread.
class AppMenu {
public:
    struct Dependencies {
        std::shared_ptr<WebViewAppsController> webViewAppsController;
        std::shared_ptr<UserSettingsManager> userSettingsManager;
        std::shared_ptr<EventBus> eventBus;
        // Brings the standard about panel to the front and activates the application.
        std::function<void()> showAboutPanel;
        // Marks the quit as coming from the menu, then asks the application to
        // terminate; empty when no application delegate is there to ask.
        std::function<void()> quitFromMenu;
    };

    AppMenu(std::string title, bool isStatusBarMenu, Dependencies dependencies);

    const std::string& title() const { return title_; }
    bool isStatusBarMenu() const { return isStatusBarMenu_; }
    const std::vector<MenuItem>& items() const { return items_; }

    // Whether an item is enabled now: Preferences only after the first run; every
    // other item always.
    bool validateMenuItem(const MenuItem& item) const;
    bool isEnabled(MenuAction action) const;

    void aboutHandler();
    void preferencesHandler();
    void terminationHandler();
    // Runs an action that targets the menu when it is enabled; false for actions that
    // belong to the focus, or a disabled one.
    bool perform(MenuAction action);

    static std::vector<MenuItem> mainMenuItems();
    static std::vector<MenuItem> statusBarItems();

private:
    std::string title_;
    bool isStatusBarMenu_;
    Dependencies d_;
    std::vector<MenuItem> items_;
};

// Every item of a menu tree, depth first; the callback sees each submenu's items after
// their parent.
void forEachItem(const std::vector<MenuItem>& items, const std::function<void(const MenuItem&)>& visit);

}  // namespace tessiva::app::menu
