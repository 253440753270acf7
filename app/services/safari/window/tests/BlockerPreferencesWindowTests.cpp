#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/io_context.hpp>
#include <filesystem>

#include "app/services/safari/window/BlockerPreferencesWindow.h"
#include "app/services/safari/testing/BlockerHostInFolder.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/gnomeweb/testing/FakeGnomeWebSettings.h"
#include "testsupport/TempDir.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app::services {
namespace {

void drainEvents() {
    while (gtk_events_pending()) gtk_main_iteration();
}

GtkWindow* windowTitled(const std::string& title) {
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        const gchar* text = gtk_window_get_title(window);
        if (text && title == text && gtk_widget_get_visible(GTK_WIDGET(window))) found = window;
    }
    g_list_free(toplevels);
    return found;
}

std::vector<GtkSwitch*> switchesOf(GtkWindow* window) {
    std::vector<GtkSwitch*> out;
    GtkWidget* grid = gtk_bin_get_child(GTK_BIN(window));
    for (int row = 0;; ++row) {
        GtkWidget* cell = gtk_grid_get_child_at(GTK_GRID(grid), 1, row);
        if (!cell) break;
        out.push_back(GTK_SWITCH(cell));
    }
    return out;
}

void screenshot(GtkWindow* window, const std::string& name) {
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(window, TESSIVA_SCREENSHOT_DIR, name));
}

TEST(BlockerPreferencesWindowTest, ListsTheSevenBlockersAndSwitchesThemOverTheHost) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tessiva::testing::TempDir dir;
    auto host = app::testing::blockerHostIn(dir.path());
    const std::string privacy(bundleIdentifier(SafariBlockerType::privacy));
    host->setEnabled(privacy, false);

    // The test thread is the GTK main thread and runs the main executor's work.
    asio::io_context main;
    std::vector<std::string> announced;
    BlockerPreferencesWindow preferences(host, main.get_executor(), nullptr,
                                         [&announced](const std::string& identifier) { announced.push_back(identifier); });
    runtime::spawn(main.get_executor(), preferences.showPreferences(privacy));
    main.run();
    drainEvents();

    GtkWindow* window = windowTitled("Content blockers");
    ASSERT_TRUE(window);
    auto switches = switchesOf(window);
    ASSERT_EQ(switches.size(), 7u);
    EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(switches[1]));
    EXPECT_FALSE(gtk_switch_get_active(switches[1]));
    EXPECT_TRUE(gtk_switch_get_active(switches[0]));
    screenshot(window, "blocker-preferences");

    gtk_switch_set_active(switches[1], TRUE);
    gtk_switch_set_active(switches[4], FALSE);
    drainEvents();
    EXPECT_TRUE(host->getState(privacy).state->isEnabled);
    EXPECT_FALSE(host->getState(std::string(bundleIdentifier(SafariBlockerType::other))).state->isEnabled);
    // Told, so the settings page's labels follow.
    EXPECT_EQ(announced, (std::vector<std::string>{privacy, std::string(bundleIdentifier(SafariBlockerType::other))}));

    // A second request shows the same window.
    runtime::spawn(main.get_executor(), preferences.showPreferences("unknown"));
    main.restart();
    main.run();
    drainEvents();
    EXPECT_EQ(windowTitled("Content blockers"), window);
}

using platform::testing::FakeGnomeWebSettings;

GtkWidget* childNamed(GtkWindow* window, const std::string& name) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(window))));
    GtkWidget* found = nullptr;
    for (GList* item = children; item; item = item->next)
        if (name == gtk_widget_get_name(GTK_WIDGET(item->data))) found = GTK_WIDGET(item->data);
    g_list_free(children);
    return found;
}

TEST(BlockerPreferencesWindowTest, TheGnomeWebSwitchPublishesTheBlockersAndIsOffWithoutTheBrowser) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    for (const bool installed : {true, false}) {
        tessiva::testing::TempDir dir;
        auto host = app::testing::blockerHostIn(dir.path());
        auto settings = std::make_shared<FakeGnomeWebSettings>(installed);
        auto publisher = std::make_shared<platform::GnomeWebPublisher>(
            host, settings, platform::GnomeWebPublisher::Options{{}, dir / "published", "[]"});
        asio::io_context main;
        BlockerPreferencesWindow preferences(host, main.get_executor(), publisher);
        runtime::spawn(main.get_executor(), preferences.showPreferences("unknown"));
        main.run();
        drainEvents();

        GtkWindow* window = windowTitled("Content blockers");
        ASSERT_TRUE(window);
        auto* toggle = childNamed(window, "gnome-web");
        ASSERT_TRUE(toggle);
        EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle))) << installed;
        EXPECT_EQ(gtk_widget_get_sensitive(toggle), installed);
        screenshot(window, installed ? "blocker-preferences-gnome-web" : "blocker-preferences-gnome-web-missing");
        if (!installed) continue;

        gtk_switch_set_active(GTK_SWITCH(toggle), TRUE);
        drainEvents();
        publisher->waitUntilPublished();
        ASSERT_EQ(settings->contentFilters().size(), 1u);
        EXPECT_EQ(settings->contentFilters()[0], "file://" + publisher->fileFor("[]").string());
        gtk_switch_set_active(GTK_SWITCH(toggle), FALSE);
        drainEvents();
        publisher->waitUntilPublished();
        EXPECT_TRUE(settings->contentFilters().empty());

        // Switched elsewhere (the settings page), then its entry taken out by hand: the
        // switch follows without switching anything itself.
        const auto follow = [&] {
            main.restart();
            main.poll();
            drainEvents();
            return gtk_switch_get_active(GTK_SWITCH(toggle));
        };
        publisher->switchOn(true);
        publisher->waitUntilSwitched();
        EXPECT_TRUE(follow());
        const int writes = settings->writes();
        settings->setContentFilters({});
        EXPECT_FALSE(follow());
        publisher->waitUntilPublished();
        EXPECT_EQ(settings->writes(), writes + 1);
        // "Reload content blockers" puts the entry back: the switch follows.
        publisher->restore();
        publisher->waitUntilSwitched();
        EXPECT_EQ(settings->contentFilters().size(), 1u);
        EXPECT_TRUE(follow());
        screenshot(window, "blocker-preferences-gnome-web-restored");
    }
}

}  // namespace
}  // namespace tessiva::app::services
