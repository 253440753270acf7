/*
 * Drives the preferences window with real GTK widgets, a blocker host in a temporary folder and
 * fake GNOME Web settings. The test thread is both the GTK thread and the main executor's thread,
 * so posted work runs only when a test calls run or poll, and GTK events only when it drains them.
 * Changes go both ways: tests toggle switches and check the host or settings, or change the
 * publisher and settings and check the switches. Helpers find the window by title and its widgets
 * by grid cell or name. A display is needed, which each test asserts first.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <asio/io_context.hpp>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/services/safari/window/BlockerPreferencesWindow.h"
#include "app/services/safari/testing/BlockerHostInFolder.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "platform/contentblocker/gnomeweb/testing/FakeGnomeWebSettings.h"
#include "platform/contentblocker/gnomeweb/testing/HeldGnomeWebCompile.h"
#include "testsupport/TempDir.h"
#include "testsupport/gtk/Screenshots.h"

namespace tessiva::app::services {
namespace {

// Returns once no event is pending; it does not wait for later ones.
void drainEvents() {
    while (gtk_events_pending()) gtk_main_iteration();
}

// Hidden windows are passed over; null when no visible one has the title. Only the list is freed,
// as the windows in it belong to GTK.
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

// Reads column 1 downwards to the first empty cell. It suits only a window without the GNOME Web
// row, whose heading is a label that spans this column too.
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

// Waits until the window has painted what it holds now (a line shown may first resize it).
void waitUntilPainted(GtkWindow* window) {
    // With animations on, a switch could be captured halfway through its slide.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    // A window not yet realized has no frame clock, so there is no painting to wait for.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (!clock) return;
    for (int frame = 0; frame < 2; ++frame) {
        bool painted = false;
        // The handler writes to `painted`, which lives for one turn of the loop, so it is
        // disconnected before the turn ends.
        const auto handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }),
                                                      &painted);
        // Asks for a new frame; with nothing to redraw the clock might never paint and the loop
        // below would not end.
        gtk_widget_queue_resize(GTK_WIDGET(window));
        while (!painted) gtk_main_iteration();
        g_signal_handler_disconnect(clock, handler);
    }
    // Waits until the display server has handled the drawing requests.
    gdk_display_sync(gdk_display_get_default());
}

// A failed ASSERT leaves only this helper: the test is marked failed but goes on.
void screenshot(GtkWindow* window, const std::string& name) {
    waitUntilPainted(window);
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(window, TESSIVA_SCREENSHOT_DIR, name));
}

// Covers the blocker rows alone: the publisher is null, so column 1 holds the blockers' switches
// and nothing else.
TEST(BlockerPreferencesWindowTest, ListsTheSevenBlockersAndSwitchesThemOverTheHost) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tessiva::testing::TempDir dir;
    auto host = app::testing::blockerHostIn(dir.path());
    const std::string privacy(bundleIdentifier(SafariBlockerType::privacy));
    // Done before the window is built, so the switch must show what the host says and not a
    // default.
    host->setEnabled(privacy, false);

    // The test thread is the GTK main thread and runs the main executor's work.
    asio::io_context main;
    std::vector<std::string> announced;
    BlockerPreferencesWindow preferences(host, main.get_executor(), nullptr,
                                         [&announced](const std::string& identifier) { announced.push_back(identifier); });
    // The spawned task runs inside main.run(), which returns when the work is done and leaves the
    // context stopped.
    runtime::spawn(main.get_executor(), preferences.showPreferences(privacy));
    main.run();
    drainEvents();

    GtkWindow* window = windowTitled("Content blockers");
    ASSERT_TRUE(window);
    auto switches = switchesOf(window);
    ASSERT_EQ(switches.size(), 7u);
    // Switches come in row order: index 1 is privacy, the blocker asked for, and index 4 used
    // below is "other".
    EXPECT_EQ(gtk_window_get_focus(window), GTK_WIDGET(switches[1]));
    EXPECT_FALSE(gtk_switch_get_active(switches[1]));
    EXPECT_TRUE(gtk_switch_get_active(switches[0]));
    screenshot(window, "blocker-preferences");

    // Emits "state-set" as a click does, so onSwitchToggled runs within the call.
    gtk_switch_set_active(switches[1], TRUE);
    gtk_switch_set_active(switches[4], FALSE);
    drainEvents();
    EXPECT_TRUE(host->getState(privacy).state->isEnabled);
    EXPECT_FALSE(host->getState(std::string(bundleIdentifier(SafariBlockerType::other))).state->isEnabled);
    // Told, so the settings page's labels follow.
    EXPECT_EQ(announced, (std::vector<std::string>{privacy, std::string(bundleIdentifier(SafariBlockerType::other))}));

    // A second request shows the same window.
    runtime::spawn(main.get_executor(), preferences.showPreferences("unknown"));
    // A context that ran out of work stays stopped; without restart the next run would return at
    // once and show nothing.
    main.restart();
    main.run();
    drainEvents();
    // The same pointer proves the window was reused, and the unknown identifier did no harm to the
    // request.
    EXPECT_EQ(windowTitled("Content blockers"), window);
}

using platform::testing::FakeGnomeWebSettings;

// The preferences window, shown with no blocker chosen.
GtkWindow* shown(BlockerPreferencesWindow& preferences, asio::io_context& main) {
    // Needs a context that has not run yet, or was restarted, and leaves it stopped: callers
    // restart it before they poll.
    runtime::spawn(main.get_executor(), preferences.showPreferences("unknown"));
    main.run();
    drainEvents();
    return windowTitled("Content blockers");
}

// Searches depth first and returns the first match, or null. The GNOME Web label sits in a box
// inside the grid, so looking at the grid's direct children would miss it.
GtkWidget* descendantNamed(GtkWidget* widget, const std::string& name) {
    if (name == gtk_widget_get_name(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget* found = nullptr;
    for (GList* item = children; item && !found; item = item->next) found = descendantNamed(GTK_WIDGET(item->data), name);
    g_list_free(children);
    return found;
}

GtkWidget* childNamed(GtkWindow* window, const std::string& name) {
    return descendantNamed(gtk_bin_get_child(GTK_BIN(window)), name);
}

// Runs once with the browser and once without. The window object dies at the end of each turn and
// takes its window along, so the title search finds the new one.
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
        GtkWindow* window = shown(preferences, main);
        ASSERT_TRUE(window);
        auto* toggle = childNamed(window, "gnome-web");
        ASSERT_TRUE(toggle);
        // Off in both turns: with the browser because nothing has switched the publisher on,
        // without it because the row is then shown off.
        EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle))) << installed;
        EXPECT_EQ(gtk_widget_get_sensitive(toggle), installed);
        screenshot(window, installed ? "blocker-preferences-gnome-web" : "blocker-preferences-gnome-web-missing");
        // The rest toggles the switch, which has no handler without the browser.
        if (!installed) continue;

        gtk_switch_set_active(GTK_SWITCH(toggle), TRUE);
        drainEvents();
        // The settings are read only after the publisher has finished, as publishing may end after
        // the toggle returns.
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
            // The publisher's observer only posts a refresh, so the switch changes when the
            // context is polled. poll runs what is already queued, hence the waits on the
            // publisher before most calls.
            main.restart();
            main.poll();
            drainEvents();
            return gtk_switch_get_active(GTK_SWITCH(toggle));
        };
        publisher->switchOn(true);
        publisher->waitUntilSwitched();
        EXPECT_TRUE(follow());
        // Counts the writes to prove the switch only follows. From n writes, emptying the list by
        // hand makes n + 1; a refresh that reached switchOn could add more.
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

        // GNOME Web's own ad blocking switched off by hand: the switch goes off and says why.
        ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
        // A plain switch-off would look the same, so the label is checked as well.
        EXPECT_FALSE(follow());
        auto* why = childNamed(window, "gnome-web-behind");
        ASSERT_TRUE(why);
        EXPECT_TRUE(gtk_widget_get_visible(why));
        // Looks for a part of the sentence only, so the words around it can change.
        EXPECT_NE(std::string(gtk_label_get_text(GTK_LABEL(why))).find("switched off in its preferences"), std::string::npos);
        screenshot(window, "blocker-preferences-gnome-web-off-by-hand");
    }
}

// A change while GNOME Web compiles the list published before: the window says which
// process holds the change until it is taken.
TEST(BlockerPreferencesWindowTest, AChangeGnomeWebHasNotTakenIsShownUntilItIs) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    tessiva::testing::TempDir dir;
    auto host = app::testing::blockerHostIn(dir.path());
    auto settings = std::make_shared<FakeGnomeWebSettings>(true);
    const std::string theirs = "https://lists.example.org/theirs.json";
    // The list already has an entry before the publisher is switched on; `listed` is taken after
    // that.
    settings->setContentFilters({theirs});
    auto compile = std::make_shared<platform::testing::HeldGnomeWebCompile>();
    platform::GnomeWebPublisher::Options options{{}, dir / "published", "[]"};
    // The compile stays held until finish() below, so the test decides when the waiting ends.
    options.compiles = compile;
    auto publisher = std::make_shared<platform::GnomeWebPublisher>(host, settings, options);
    publisher->switchOn(true);
    publisher->waitUntilSwitched();
    asio::io_context main;
    BlockerPreferencesWindow preferences(host, main.get_executor(), publisher);
    GtkWindow* window = shown(preferences, main);
    auto* behind = window ? childNamed(window, "gnome-web-behind") : nullptr;
    ASSERT_TRUE(behind) << "no window, or no line for a change not taken";
    // Nothing is waiting yet, and the label must have stayed hidden through gtk_widget_show_all.
    EXPECT_FALSE(gtk_widget_get_visible(behind));

    std::mutex mutex;
    std::condition_variable told;
    // A second observer beside the window's own. Taking the mutex keeps a notification from
    // falling between the check in told.wait and the start of its sleep. `observation` is declared
    // after the mutex and the condition, so it is released before them.
    auto observation = publisher->observeState([&] {
        std::lock_guard guard(mutex);
        told.notify_all();
    });
    const auto listed = settings->contentFilters();
    publisher->requestPublish();
    {
        std::unique_lock lock(mutex);
        // The condition is checked before sleeping, so a state reached already ends the wait at
        // once. There is no timeout: if the reason never comes, the test hangs here.
        told.wait(lock, [&] { return publisher->behind().find("process 4242") != std::string::npos; });
    }
    main.restart();
    main.poll();
    drainEvents();
    EXPECT_TRUE(gtk_widget_get_visible(behind));
    // The words up to the colon are the window's, the rest is what behind() returned.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(behind)),
                 "GNOME Web has not taken the last change yet: its process 4242 has been compiling the "
                 "blockers' list since 14:03:10");
    screenshot(window, "blocker-preferences-gnome-web-behind");

    // Held, GNOME Web keeps nothing of the program waiting: the window's switch, turned
    // off and on again on this (the main) thread, follows at once; off is served through
    // GNOME Web's own switch while its list stays as it is, and on waits, shown.
    auto* toggle = childNamed(window, "gnome-web");
    ASSERT_TRUE(toggle);
    // The handler calls the publisher inside this call, so a publisher that waited for the compile
    // would stop the test here.
    gtk_switch_set_active(GTK_SWITCH(toggle), FALSE);
    drainEvents();
    publisher->waitUntilSwitched();
    EXPECT_FALSE(settings->adblockEnabled());
    // The list must stay untouched during the compile; only ad blocking goes off.
    EXPECT_EQ(settings->contentFilters(), listed);
    main.restart();
    main.poll();
    drainEvents();
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(toggle)));
    gtk_switch_set_active(GTK_SWITCH(toggle), TRUE);
    drainEvents();
    {
        std::unique_lock lock(mutex);
        told.wait(lock, [&] { return publisher->behind().find("process 4242") != std::string::npos; });
    }
    main.restart();
    main.poll();
    drainEvents();
    // The refresh must leave the switch on although ad blocking is still off in the settings: if
    // the publisher took its own switching off for one by hand, showState would turn the switch
    // off.
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(toggle)));
    EXPECT_TRUE(gtk_widget_get_visible(behind));
    EXPECT_FALSE(settings->adblockEnabled()) << "switched on in the middle of a compile";

    EXPECT_EQ(settings->contentFilters(), listed);
    // Once the compile ends, the waiting change goes through: the reason is gone and ad blocking
    // is on again, with the same list.
    compile->finish();
    publisher->waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), listed);
    EXPECT_TRUE(publisher->behind().empty());
    EXPECT_TRUE(settings->adblockEnabled());
    // The label still needs a posted refresh, which finds no reason left and hides it.
    main.restart();
    main.poll();
    drainEvents();
    EXPECT_FALSE(gtk_widget_get_visible(behind));
}

}  // namespace
}  // namespace tessiva::app::services
