/*
 * Runs the real controller on top of the real indicator item and checks the outcome through
 * AppIndicator and GTK getters, not through a fake item. Each test sets the stored settings, calls
 * updateStatusBarIconNow(), which makes the item, and then looks at the indicator, its menu or
 * drawn pixels. Calls to the delegate go through the fake main queue, so they show up after
 * queue->drain(), while menu actions such as Quit run straight away. The tests need a display, and
 * two of them also have to turn the GLib main loop until GTK has drawn or mapped a window.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/menu/tests/MenuFakes.h"
#include "app/statusitem/StatusBarItemControllerImpl.h"
#include "app/statusitem/gtk/IndicatorStatusBar.h"
#include "app/webui/factory/gtk/tests/PageDriving.h"
#include "app/webui/rpc/tests/BridgeFakes.h"
#include "platform/runtime/ManualClock.h"
#include "shared/strings/Localized.h"
#include "testsupport/TempDir.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app::statusitem {
namespace {

using menu::testing::RecordingApps;
using menu::testing::RecordingBus;

// An empty screen list is enough because no test here asks the controller for the icon's frame.
struct NoScreens final : webui::ScreenProvider {
    std::vector<webui::Rect> screenFrames() const override { return {}; }
};
// Counts toggles and hides apart, so a test can show that a click caused one and not the other.
struct RecordingDelegate final : webui::StatusBarItemControllerDelegate {
    void handleStatusBarClicked() override { ++clicks; }
    void hideTrayWindow() override { ++hides; }
    int clicks = 0, hides = 0;
};

// Lists the menu's items in order. gtk_container_get_children() hands over the list but not the
// widgets, so the list is freed here while the returned pointers stay valid just as long as the
// menu keeps its items.
std::vector<GtkWidget*> children(GtkMenu* menu) {
    std::vector<GtkWidget*> result;
    GList* list = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* node = list; node; node = node->next) result.push_back(GTK_WIDGET(node->data));
    g_list_free(list);
    return result;
}

// A separator is a GtkMenuItem too, so it has to be recognised before the label is asked for.
// Writing it as "-" lets a whole menu, separators included, be compared as one list of strings.
std::string labelOf(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "-";
    return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

// Builds a controller over an IndicatorStatusBar, with settings kept in a temporary folder. No
// item exists after construction: a test has to call updateStatusBarIconNow() before it uses
// item() or status().
class IndicatorStatusItemTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture is built. The order matters: the item's constructor
    // connects to the session bus, so the address must be replaced before any item is made. The
    // connection then fails, the item keeps a null bus, and its menu and icon can still be
    // examined.
    static void SetUpTestSuite() {
        // Keep the indicator off any session bus of the machine running the tests.
        g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tessiva-test-bus", TRUE);
        // gtk_init_check() returns false without a display where gtk_init() would end the process,
        // so a missing display is reported as a test failure.
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }

    IndicatorStatusItemTest() {
        IndicatorStatusBar::Options options;
        options.id = "tessiva-test";
        // The bundle's own images folder, so the tests also find out when an icon file is missing
        // from it.
        options.images = Localized::bundle()->resourcePath() / "images";
        options.toggleTitle = Localized::string("app_displayed_name");
        // One factory serves two menus: the status bar calls it for the menu the indicator always
        // carries, and the controller gets it for the short menu of a right click. Each call
        // builds a new AppMenu, but all of them share apps, settings and the quits counter.
        options.makeStatusBarMenu = [this] {
            return std::make_shared<menu::AppMenu>(
                Localized::string("app_displayed_name"), true,
                menu::AppMenu::Dependencies{apps, settings, std::make_shared<RecordingBus>(), nullptr, [this] { ++quits; }});
        };
        StatusBarItemControllerImpl::Dependencies d;
        // Copies the options, which is why options.makeStatusBarMenu can still be handed to the
        // controller below.
        d.statusBar = std::make_shared<IndicatorStatusBar>(options);
        d.storage = storage;
        d.userSettingsManager = settings;
        d.screens = std::make_shared<NoScreens>();
        d.clock = std::make_shared<runtime::ManualClock>();
        d.mainQueue = queue;
        d.makeStatusBarMenu = options.makeStatusBarMenu;
        controller = StatusBarItemControllerImpl::make(std::move(d));
        // The controller keeps a weak pointer, so the fixture's own delegate member is what keeps
        // the delegate alive.
        controller->setDelegate(delegate);
    }

    // Precondition: the icon has been updated at least once, since statusBarItemView() is null
    // until then. The dynamic_cast throws if the item is of another type. The item was not created
    // const, so casting const away to reach menuWidgets() is well defined.
    IndicatorStatusItem& item() {
        return const_cast<IndicatorStatusItem&>(
            dynamic_cast<const IndicatorStatusItem&>(*controller->statusBarItemView()->statusItem));
    }
    AppIndicatorStatus status() { return app_indicator_get_status(item().indicator()); }

    // Declared first and therefore destroyed last, after the settings objects whose data lives in
    // this folder.
    tessiva::testing::TempDir dir;
    std::shared_ptr<UserSettings> settings =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("indicator.test", dir.path()));
    // Shares the folder with the user settings but has its own suite name, which keeps the
    // protection switch apart from the first-run and menu bar values.
    std::shared_ptr<SharedSettingsStorageImpl> storage = std::make_shared<SharedSettingsStorageImpl>(
        std::make_shared<platform::UserDefaults>("group.test", dir.path()));
    std::shared_ptr<RecordingApps> apps = std::make_shared<RecordingApps>();
    std::shared_ptr<webui::testing::FakeMainQueue> queue = std::make_shared<webui::testing::FakeMainQueue>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<StatusBarItemControllerImpl> controller;
    int quits = 0;
};

// Walks one item through the rules: the first run hides it whatever is called, and after that the
// menu bar setting decides, except for refreshStatusItem().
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
    // Refreshing shows the icon although the setting is still off. During the first run above, the
    // same call left it hidden.
    controller->refreshStatusItem();
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_ACTIVE);
    // The argument means hidden, so true turns the indicator passive.
    controller->updateTrayIconVisibility(true);
    EXPECT_EQ(status(), APP_INDICATOR_STATUS_PASSIVE);
}

// Follows the name from controller to file: "tray/active" gives the folder images/tray and the
// icon "tessiva-tray-active-symbolic", and the folder must hold that name with ".svg" added. The
// existence check matters because setImage() just logs a missing file and carries on.
TEST_F(IndicatorStatusItemTest, IconIsTheBundlesSymbolicImageOfTheProtectionState) {
    for (bool on : {true, false}) {
        storage->setProtectionEnabled(on);
        controller->updateStatusBarIconNow();
        const std::string icon = app_indicator_get_icon(item().indicator());
        EXPECT_EQ(icon, on ? "tessiva-tray-active-symbolic" : "tessiva-tray-inactive-symbolic");
        const std::filesystem::path folder = app_indicator_get_icon_theme_path(item().indicator());
        EXPECT_EQ(folder.filename(), "tray");
        EXPECT_TRUE(std::filesystem::exists(folder / (icon + ".svg"))) << folder;
    }
    // The title is set by setAccessibilityLabel(), and setImage() passes it on as the icon's
    // description, so it has to survive both image changes.
    EXPECT_EQ(std::string(app_indicator_get_title(item().indicator())), Localized::string("app_displayed_name"));
}

// The share of light pixels inside `area` of a screenshot.
double lightShare(const std::string& png, const GtkAllocation& area) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    // An unreadable file gives -1, which is below every threshold, so the caller's check fails
    // instead of passing on no data.
    if (!pixbuf) return -1;
    // Rows may be padded, so a row starts at y * stride and not at y * width * channels.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int light = 0, all = 0;
    // The area is cut off at the right and bottom edges of the picture, so an allocation that
    // reaches past the screenshot reads no foreign memory.
    for (int y = area.y; y < area.y + area.height && y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = area.x; x < area.x + area.width && x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            // Weighted brightness in whole numbers; the weights add up to 1000, so the result
            // stays within 0 to 255. With the panel colours used below, #f2f2f2 gives 242 and
            // counts as light, while #1c1c1c gives 28 and does not.
            light += (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000 > 160;
            ++all;
        }
    g_object_unref(pixbuf);
    // An area without pixels also gives -1, which avoids dividing by zero.
    return all ? double(light) / all : -1;
}

// A dark panel draws the indicator's icon by its name from the indicator's folder, in the
// panel's own light text colour, as GTK panels do: both states stay visible.
TEST_F(IndicatorStatusItemTest, ADarkPanelDrawsTheIconInItsOwnLightColour) {
    settings->setFirstRun(false);
    GtkWidget* panel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_move(GTK_WINDOW(panel), 0, 0);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_add(GTK_CONTAINER(panel), row);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background: #1c1c1c; color: #f2f2f2; } box { padding: 6px; }", -1,
                                    nullptr);
    // Applies to every window on the screen, not just this panel, so the provider has to be
    // removed again at the end of the test.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    std::vector<GtkWidget*> images;
    int drawn = 0;
    for (bool on : {true, false}) {
        storage->setProtectionEnabled(on);
        controller->updateStatusBarIconNow();
        // The image widget looks the icon up by name in the default theme, which finds it there
        // once the indicator's folder is on its search path.
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(),
                                          app_indicator_get_icon_theme_path(item().indicator()));
        GtkWidget* image = gtk_image_new_from_icon_name(app_indicator_get_icon(item().indicator()), GTK_ICON_SIZE_BUTTON);
        // Fixes the drawn size at 24 pixels; the pixel size takes precedence over
        // GTK_ICON_SIZE_BUTTON.
        gtk_image_set_pixel_size(GTK_IMAGE(image), 24);
        // Connected after the default handler, so the count rises when the icon has been painted,
        // not when painting begins. Returning FALSE lets the signal run on.
        g_signal_connect_after(image, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer count) -> gboolean {
                                   ++*static_cast<int*>(count);
                                   return FALSE;
                               }),
                               &drawn);
        gtk_container_add(GTK_CONTAINER(row), image);
        images.push_back(image);
    }
    gtk_widget_show_all(panel);
    while (drawn < 2) g_main_context_iteration(nullptr, TRUE);
    // Handles what is still pending, without blocking, so that late layout or redraws are done
    // before the picture is taken.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Waits until the display server has processed the drawing requests, which may otherwise still
    // be on their way when the screenshot reads the window.
    gdk_display_sync(gdk_display_get_default());
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(GTK_WINDOW(panel), TESSIVA_SCREENSHOT_DIR, "indicator-on-dark-panel"));
    const std::string png = std::string(TESSIVA_SCREENSHOT_DIR) + "/indicator-on-dark-panel.png";
    // Drawn in the panel's colour, not black on black: the filled shield and its outline.
    for (size_t i = 0; i < images.size(); ++i) {
        // The images and the row have no window of their own, so their allocations count from the
        // panel's window and can be used as positions in its screenshot.
        GtkAllocation area{};
        gtk_widget_get_allocation(images[i], &area);
        // The images were added in the order on, off, so index 0 is the active icon. In a 24 by 24
        // area of 576 pixels, the active icon needs at least 173 light pixels and the inactive one
        // at least 87.
        EXPECT_GT(lightShare(png, area), i == 0 ? 0.3 : 0.15) << (i == 0 ? "on" : "off");
    }
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css));
    g_object_unref(css);
    // Also ends the draw handlers, which hold a pointer to the local counter and must not outlive
    // this function.
    gtk_widget_destroy(panel);
}

// Checks the menu the indicator carries all the time: the toggle item and a separator, put in
// front of the four entries of the status bar menu.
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

    // The pointer is kept across the refresh below, which proves that the existing widget is
    // enabled again and the menu is not rebuilt.
    GtkWidget* preferences = item().menuWidgets().itemFor(menu::MenuAction::preferences);
    EXPECT_FALSE(gtk_widget_get_sensitive(preferences)) << "no settings during the first run";
    EXPECT_TRUE(gtk_widget_get_sensitive(item().menuWidgets().itemFor(menu::MenuAction::about)));
    EXPECT_TRUE(gtk_widget_get_sensitive(item().menuWidgets().itemFor(menu::MenuAction::terminate)));

    // Onboarding completes and refreshes the icon: the same menu now offers the settings.
    settings->setFirstRun(false);
    // Updating the icon calls setImage(), which ends with revalidate(); that is the step that
    // picks up the changed first-run value.
    controller->updateStatusBarIconNow();
    EXPECT_TRUE(gtk_widget_get_sensitive(preferences));
    gtk_menu_item_activate(GTK_MENU_ITEM(preferences));
    EXPECT_EQ(apps->settingsShown, 1);
}

// Activating the toggle item reaches the controller as a click without an event, which counts as a
// plain click.
TEST_F(IndicatorStatusItemTest, ToggleItemReachesTheTrayAndQuitTheApplication) {
    settings->setFirstRun(false);
    controller->updateStatusBarIconNow();
    gtk_menu_item_activate(GTK_MENU_ITEM(item().toggleItem()));
    EXPECT_EQ(delegate->clicks, 0) << "the tray runs after the click has returned";
    queue->drain();
    EXPECT_EQ(delegate->clicks, 1);

    // Quit does not pass through the main queue, so the counter has changed without another drain.
    gtk_menu_item_activate(GTK_MENU_ITEM(item().menuWidgets().itemFor(menu::MenuAction::terminate)));
    EXPECT_EQ(quits, 1);
}

// The handler is called outside GTK's event handling, so there is no current event and popUpMenu()
// has to build a button press at the pointer's position to open the menu.
TEST_F(IndicatorStatusItemTest, RightClickHidesTheTrayAndPopsUpTheShortMenu) {
    settings->setFirstRun(false);
    controller->updateStatusBarIconNow();
    controller->handleStatusBarClicked(StatusItemEvent{StatusItemEvent::Kind::rightMouseUp, false});
    GtkMenu* menu = item().poppedUpMenu();
    ASSERT_TRUE(menu);
    // The menu is mapped by way of the main loop, so the test turns the loop before reading or
    // photographing it.
    webui::testing::runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(menu)); });
    std::vector<std::string> labels;
    for (GtkWidget* child : children(menu)) labels.push_back(labelOf(child));
    // No toggle item here: prependItem() is called for the indicator's permanent menu, not for
    // this one.
    EXPECT_EQ(labels, (std::vector<std::string>{Localized::string("app_menu_about_title"),
                                                Localized::string("app_menu_preferences_title"), "-",
                                                Localized::string("app_menu_quit_title")}));
    // GTK shows a menu inside a toplevel window of its own, and that window is the one to capture.
    webui::testing::screenshot(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(menu))), TESSIVA_SCREENSHOT_DIR,
                               "status-item-menu");
    queue->drain();
    EXPECT_EQ(delegate->hides, 1);
    EXPECT_EQ(delegate->clicks, 0);
    // An open menu holds the input grab; closing it gives the grab back before the next test.
    gtk_menu_popdown(menu);
}

}  // namespace
}  // namespace tessiva::app::statusitem
