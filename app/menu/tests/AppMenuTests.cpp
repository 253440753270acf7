#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/menu/AppMenu.h"
#include "app/menu/tests/MenuFakes.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::menu {
namespace {

using testing::RecordingApps;
using testing::RecordingBus;

// GoogleTest builds a new fixture for each test, so the counters start at zero and no recorded
// call carries over from another test.
class AppMenuTest : public ::testing::Test {
protected:
    AppMenu::Dependencies dependencies() {
        // The two callbacks capture the fixture by pointer, so a menu built from them must not
        // outlive it. The tests keep their menus as locals, which are destroyed before the fixture
        // is.
        return {apps, settings, bus, [this] { ++aboutShown; }, [this] { ++quits; }};
    }

    // Declared before settings because members are initialized in declaration order and settings
    // reads dir.path() in its initializer.
    tessiva::testing::TempDir dir;
    std::shared_ptr<UserSettings> settings =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("menu.test", dir.path()));
    std::shared_ptr<RecordingApps> apps = std::make_shared<RecordingApps>();
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    int aboutShown = 0, quits = 0;
};

// "title key | key equivalent | message | target" per item, "-" for a separator.
std::vector<std::string> describe(const std::vector<MenuItem>& items) {
    std::vector<std::string> rows;
    for (const auto& item : items) {
        if (item.isSeparator) {
            rows.push_back("-");
            continue;
        }
        std::string key;
        if (item.keyEquivalent) {
            // One operand has to be a std::string, since two string literals cannot be joined with
            // +. Shift comes before option and cmd is added to every key equivalent, so redo gives
            // "shift+cmd+z" and hide others gives "option+cmd+h".
            key = (item.keyEquivalent->shift ? "shift+" : "") + std::string(item.keyEquivalent->option ? "option+" : "") +
                  "cmd+" + item.keyEquivalent->key;
        }
        // An item without a key equivalent or an action keeps its empty column, as in
        // "app_menu_about_title |  | aboutHandler: | menu", so each row that is not a separator
        // has four columns.
        rows.push_back(item.titleKey + " | " + key + " | " +
                       (item.action ? std::string(selectorName(*item.action)) : "") + " | " +
                       (item.target == MenuTarget::menu ? "menu" : "focus"));
    }
    return rows;
}

TEST_F(AppMenuTest, MainMenuHasTheApplicationAndEditSubmenus) {
    AppMenu menu("Tessiva", false, dependencies());
    // A fatal assertion, because the lines below index items 0 and 1 and would read past the end
    // of a shorter list.
    ASSERT_EQ(menu.items().size(), 2u);
    EXPECT_TRUE(menu.items()[0].title.empty());
    EXPECT_EQ(menu.items()[1].titleKey, "app_menu_edit_title");
    EXPECT_FALSE(menu.items()[1].action);
    // The whole list is compared at once, so order, separators, shortcuts and targets are all
    // fixed here; adding or moving a menu item means changing these rows.
    EXPECT_EQ(describe(menu.items()[0].submenu), (std::vector<std::string>{
                                                     "app_menu_about_title |  | aboutHandler: | menu",
                                                     "-",
                                                     "app_menu_preferences_title | cmd+, | preferencesHandler: | menu",
                                                     "-",
                                                     "app_menu_hide_title | cmd+h | hide: | focus",
                                                     "app_menu_hide_others_title | option+cmd+h | hideOtherApplications: | focus",
                                                     "app_menu_show_all_title |  | unhideAllApplications: | focus",
                                                     "-",
                                                     "app_menu_close_title | cmd+w | performClose: | focus",
                                                     "-",
                                                     "app_menu_quit_title | cmd+q | terminationHandler: | menu",
                                                 }));
    EXPECT_EQ(describe(menu.items()[1].submenu), (std::vector<std::string>{
                                                     "app_menu_undo_title | cmd+z | undo: | focus",
                                                     "app_menu_redo_title | shift+cmd+z | redo: | focus",
                                                     "-",
                                                     "app_menu_cut_title | cmd+x | cut: | focus",
                                                     "app_menu_copy_title | cmd+c | copy: | focus",
                                                     "app_menu_paste_title | cmd+v | paste: | focus",
                                                     "app_menu_delete_title |  | delete: | focus",
                                                     "-",
                                                     "app_menu_select_all_title | cmd+a | selectAll: | focus",
                                                 }));
}

TEST_F(AppMenuTest, StatusBarListIsAboutPreferencesAndQuit) {
    AppMenu menu("Tessiva", true, dependencies());
    // Here the entries are the top-level items themselves, whereas the main menu holds its entries
    // one level down in submenus.
    EXPECT_EQ(describe(menu.items()), (std::vector<std::string>{
                                          "app_menu_about_title |  | aboutHandler: | menu",
                                          "app_menu_preferences_title | cmd+, | preferencesHandler: | menu",
                                          "-",
                                          "app_menu_quit_title | cmd+q | terminationHandler: | menu",
                                      }));
}

TEST_F(AppMenuTest, TitlesAreTheLocalizedTexts) {
    AppMenu menu("Tessiva", true, dependencies());
    for (const auto& item : menu.items()) {
        if (item.isSeparator) continue;
        EXPECT_FALSE(item.title.empty());
        // A lookup that falls back to returning the key would still give a non-empty title, so the
        // title is also compared with its key.
        EXPECT_NE(item.title, item.titleKey) << "no text for " << item.titleKey;
    }
}

TEST_F(AppMenuTest, PreferencesIsDisabledDuringTheFirstRunOnlyInBothMenus) {
    for (bool statusBar : {false, true}) {
        SCOPED_TRACE(statusBar ? "status bar" : "main");
        // Set again on each pass, because the pass before ended with the first run switched off.
        settings->setFirstRun(true);
        AppMenu menu("Tessiva", statusBar, dependencies());
        // Holds pointers to the menu's own items, so they are valid only while this menu lives and
        // keeps its item list unchanged.
        std::vector<const MenuItem*> targeted;
        // The main menu's matching items sit inside its submenus, so the count of three below also
        // depends on forEachItem descending into them.
        forEachItem(menu.items(), [&](const MenuItem& item) {
            if (item.action && item.target == MenuTarget::menu) targeted.push_back(&item);
        });
        // The three are about, preferences and terminate. Stopping here on any other count keeps
        // the loops below from passing over an empty list.
        ASSERT_EQ(targeted.size(), 3u);
        for (const MenuItem* item : targeted)
            EXPECT_EQ(menu.validateMenuItem(*item), *item->action != MenuAction::preferences)
                << selectorName(*item->action);

        // Onboarding completes: the same menu enables Preferences.
        settings->setFirstRun(false);
        // The menu was built while the first run was still on, so this holds only if
        // validateMenuItem reads the setting at the time of the call and not at construction.
        for (const MenuItem* item : targeted) EXPECT_TRUE(menu.validateMenuItem(*item));
    }
}

TEST_F(AppMenuTest, PreferencesShowsTheSettingsAndPostsTheEventEachTime) {
    settings->setFirstRun(false);
    AppMenu menu("Tessiva", false, dependencies());
    EXPECT_TRUE(menu.perform(MenuAction::preferences));
    EXPECT_TRUE(menu.perform(MenuAction::preferences));
    EXPECT_EQ(apps->settingsShown, 2);
    EXPECT_EQ(bus->events, (std::vector<AppEvent>{AppEvent::settingsWindowOpened, AppEvent::settingsWindowOpened}));
    // Each entry tells whether the event carried a payload; both were posted without one.
    EXPECT_EQ(bus->payloads, (std::vector<bool>{false, false}));
}

TEST_F(AppMenuTest, DisabledPreferencesDoesNothing) {
    settings->setFirstRun(true);
    AppMenu menu("Tessiva", true, dependencies());
    // The action is called directly, without validateMenuItem first, so perform itself has to
    // refuse it: it returns false, shows no settings and posts no event.
    EXPECT_FALSE(menu.perform(MenuAction::preferences));
    EXPECT_EQ(apps->settingsShown, 0);
    EXPECT_TRUE(bus->events.empty());
}

TEST_F(AppMenuTest, MenuRunsItsOwnActionsAndLeavesTheRestToTheFocus) {
    AppMenu menu("Tessiva", false, dependencies());
    EXPECT_TRUE(menu.perform(MenuAction::about));
    EXPECT_TRUE(menu.perform(MenuAction::terminate));
    EXPECT_EQ(aboutShown, 1);
    EXPECT_EQ(quits, 1);
    // These actions are aimed at the focus, and a false result tells the caller that the menu did
    // not handle them.
    for (auto action : {MenuAction::copy, MenuAction::hide, MenuAction::performClose}) EXPECT_FALSE(menu.perform(action));
}

TEST_F(AppMenuTest, QuitWithoutAnApplicationDelegateDoesNothing) {
    auto d = dependencies();
    // Cleared before the menu is built, so terminationHandler has to cope with having no callback
    // to run.
    d.quitFromMenu = nullptr;
    AppMenu menu("Tessiva", true, std::move(d));
    EXPECT_NO_FATAL_FAILURE(menu.terminationHandler());
    EXPECT_EQ(quits, 0);
}

}  // namespace
}  // namespace tessiva::app::menu
