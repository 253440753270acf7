#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/menu/tests/MenuFakes.h"
#include "app/statusitem/StatusBarItemControllerImpl.h"
#include "app/statusitem/gtk/IndicatorStatusBar.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"
#include "shared/strings/Localized.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::statusitem {
namespace {

using menu::testing::RecordingApps;
using menu::testing::RecordingBus;

struct NoScreens final : webui::ScreenProvider {
    std::vector<webui::Rect> screenFrames() const override { return {}; }
};
struct RecordingDelegate final : webui::StatusBarItemControllerDelegate {
    void handleStatusBarClicked() override { ++clicks; }
    void hideTrayWindow() override {}
    int clicks = 0;
};

std::vector<GtkWidget*> children(GtkMenu* menu) {
    std::vector<GtkWidget*> result;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* node = list; node; node = node->next) result.push_back(GTK_WIDGET(node->data));
    g_list_free(list);
    return result;
}

std::string labelOf(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "-";
    return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

class IndicatorStatusItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Keep the indicator off any session bus of the machine running the tests.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessiva-test-bus", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }

    IndicatorStatusItemTest() {
        IndicatorStatusBar::Options options;
        options.id = "tessiva-test";
        options.images = Localized::bundle()->resourcePath() / "images";
        options.toggleTitle = Localized::string("app_displayed_name");
        options.makeStatusBarMenu = [this] {
            return std::make_shared<menu::AppMenu>(
                Localized::string("app_displayed_name"), true,
                menu::AppMenu::Dependencies{apps, settings, std::make_shared<RecordingBus>(), nullptr, [this] { ++quits; }});
        };
        StatusBarItemControllerImpl::Dependencies d;
        d.statusBar = std::make_shared<IndicatorStatusBar>(options);
        d.storage = storage;
        d.userSettingsManager = settings;
        d.screens = std::make_shared<NoScreens>();
        d.clock = std::make_shared<runtime::ManualClock>();
        d.mainQueue = queue;
        d.makeStatusBarMenu = options.makeStatusBarMenu;
        controller = StatusBarItemControllerImpl::make(std::move(d));
        controller->setDelegate(delegate);
    }

    IndicatorStatusItem& item() {
        return const_cast<IndicatorStatusItem&>(
            dynamic_cast<const IndicatorStatusItem&>(*controller->statusBarItemView()->statusItem));
    }
    AppIndicatorStatus status() { return app_indicator_get_status(item().indicator()); }

    tessiva::testing::TempDir dir;
    std::shared_ptr<UserSettings> settings =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("indicator.test", dir.path()));
    std::shared_ptr<SharedSettingsStorageImpl> storage = std::make_shared<SharedSettingsStorageImpl>(
        std::make_shared<platform::UserDefaults>("group.test", dir.path()));
    std::shared_ptr<RecordingApps> apps = std::make_shared<RecordingApps>();
    std::shared_ptr<webui::testing::FakeMainQueue> queue = std::make_shared<webui::testing::FakeMainQueue>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<StatusBarItemControllerImpl> controller;
    int quits = 0;
};

TEST_F(IndicatorStatusItemTest, StatusFollowsFirstRunAndTheMenuBarSetting) {
    settings->setFirstRun(true);
    controller->updateStatusBarIconNow();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_PASSIVE);
    controller->refreshStatusItem();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_PASSIVE);

    settings->setFirstRun(false);
    controller->updateStatusBarIconNow();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_ACTIVE);

    settings->setShowInMenuBar(false);
    controller->updateTrayIconVisibilityBySettingNow();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_PASSIVE);
    controller->refreshStatusItem();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_ACTIVE);
    controller->updateTrayIconVisibility(true);
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_PASSIVE);
}

TEST_F(IndicatorStatusItemTest, IconIsTheBundleImageOfTheProtectionState) {
    for (bool on : {true, false}) {
        storage->setProtectionEnabled(on);
        controller->updateStatusBarIconNow();
        const std::filesystem::path icon = app_indicator_get_icon(item().indicator());
        EXPECT_EQ(icon.filename(), on ? "active.svg" : "inactive.svg");
        EXPECT_EQ(icon.parent_path().filename(), "tray");
        EXPECT_TRUE(std::filesystem::exists(icon)) << icon;
    }
    EXPECT_EQ(std::string(app_indicator_get_title(item().indicator())), Localized::string("app_displayed_name"));
}

TEST_F(IndicatorStatusItemTest, MenuStartsWithTheToggleThenTheStatusBarList) {
    settings->setFirstRun(true);
    controller->updateStatusBarIconNow();
    GtkMenu* menu = app_indicator_get_menu(item().indicator());
    ASSERT_TRUE(menu);
    std::vector<std::string> labels;
    for (GtkWidget* child : children(menu)) labels.push_back(labelOf(child));
    EXPECT_EQ(labels, (std::vector<std::string>{
                          Localized::string("app_displayed_name"),
                          "-",
                          Localized::string("app_menu_about_title"),
                          Localized::string("app_menu_preferences_title"),
                          "-",
                          Localized::string("app_menu_quit_title"),
                      }));
    EXPECT_EQ(app_indicator_get_secondary_activate_target(item().indicator()), item().toggleItem())
        << "a middle click does what the toggle item does";

    GtkWidget* preferences = item().menuWidgets().itemFor(menu::MenuAction::preferences);
    EXPECT_FALSE(gtk_widget_get_sensitive(preferences)) << "no settings during the first run";
    EXPECT_TRUE(gtk_widget_get_sensitive(item().menuWidgets().itemFor(menu::MenuAction::about)));
    EXPECT_TRUE(gtk_widget_get_sensitive(item().menuWidgets().itemFor(menu::MenuAction::terminate)));

    // Onboarding completes and refreshes the icon: the same menu now offers the settings.
    settings->setFirstRun(false);
    controller->updateStatusBarIconNow();
    EXPECT_TRUE(gtk_widget_get_sensitive(preferences));
    gtk_menu_item_activate(GTK_MENU_ITEM(preferences));
    EXPECT_EQ(apps->settingsShown, 1);
}

TEST_F(IndicatorStatusItemTest, ToggleItemReachesTheTrayAndQuitTheApplication) {
    settings->setFirstRun(false);
    controller->updateStatusBarIconNow();
    gtk_menu_item_activate(GTK_MENU_ITEM(item().toggleItem()));
    EXPECT_EQ(delegate->clicks, 0) << "the tray runs after the click has returned";
    queue->drain();
    EXPECT_EQ(delegate->clicks, 1);

    gtk_menu_item_activate(GTK_MENU_ITEM(item().menuWidgets().itemFor(menu::MenuAction::terminate)));
    EXPECT_EQ(quits, 1);
}

}  // namespace
}  // namespace tessiva::app::statusitem
