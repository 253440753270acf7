/*
 * Presses keys on real GTK windows and checks where the main menu's accelerators send them: to the
 * menu's own handlers, to the focused text field or web view, or to the window. The fixture builds
 * an AppMenu over recording fakes and counters, wraps it in a GtkMainMenu and attaches that before
 * any test window exists. Windows made by showWindow thus get their accelerators when they are
 * mapped. pressKey reports whether an accelerator took the key, which is how disabled and
 * unhandled actions are told apart from working ones.
 */
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "app/menu/gtk/GtkAppMenu.h"
#include "app/menu/tests/MenuFakes.h"
#include "app/webui/factory/gtk/tests/PageDriving.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::menu {
namespace {

using testing::RecordingApps;
using testing::RecordingBus;

using webui::testing::evaluate;
using webui::testing::runUntil;

// Presses a key with modifiers on a window as the X server would deliver it.
bool pressKey(GtkWindow* window, guint keyval, GdkModifierType modifiers) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // The event owns a reference to its window and gdk_event_free releases it, so one is added
    // here.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // GTK looks accelerators up by hardware keycode and group, not by keyval alone, so both are
    // taken from the current keymap. The first key that produces the keyval is enough; if there is
    // none, the fields keep their initial values.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys,
                                          &count) &&
        count > 0) {
        event->key.hardware_keycode = keys[0].keycode;
        event->key.group = keys[0].group;
    }
    g_free(keys);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // An event made by hand has no device, and a key event is expected to come from a keyboard.
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    // Tries the window's accelerators and mnemonics without passing the key on to the focused
    // widget. False therefore means that no accelerator used it.
    const gboolean handled = gtk_window_activate_key(window, &event->key);
    gdk_event_free(event);
    return handled;
}

// Each test gets a fresh menu, settings and counters, and the windows it opens are destroyed when
// it ends.
class MenuAcceleratorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before GTK starts and before any web view exists, so that WebKit's processes inherit
        // it.
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    }
    void SetUp() override {
        // Preferences is enabled only after the first run, so the tests start from that state.
        settings->setFirstRun(false);
        menu = std::make_shared<AppMenu>("Tessiva", false,
                                         AppMenu::Dependencies{apps, settings, bus, [this] { ++abouts; },
                                                               [this] { ++quits; }});
        mainMenu = std::make_unique<GtkMainMenu>(menu);
        // No test window exists yet; the ones opened later are reached through the map hook.
        mainMenu->attachToAllWindows();
    }
    void TearDown() override {
        // The windows go first, while the accelerator group on them still has its menu.
        for (GtkWidget* w : windows) gtk_widget_destroy(w);
        mainMenu.reset();
    }
    GtkWindow* showWindow(GtkWidget* child) {
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        windows.push_back(window);
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), child);
        gtk_widget_show_all(window);
        // Waiting for the map also guarantees that the hook has attached the accelerators.
        runUntil([&] { return gtk_widget_get_mapped(window); });
        return GTK_WINDOW(window);
    }

    // Declared before the settings that store their data in it, so it is destroyed after them.
    tessiva::testing::TempDir dir;
    std::shared_ptr<UserSettings> settings =
        std::make_shared<UserSettings>(std::make_shared<platform::UserDefaults>("accel.test", dir.path()));
    std::shared_ptr<RecordingApps> apps = std::make_shared<RecordingApps>();
    std::shared_ptr<RecordingBus> bus = std::make_shared<RecordingBus>();
    std::shared_ptr<AppMenu> menu;
    std::unique_ptr<GtkMainMenu> mainMenu;
    // Windows that TearDown will destroy. A test whose window is already gone has to take it out.
    std::vector<GtkWidget*> windows;
    // Raised by the about and quit callbacks given to the menu.
    int abouts = 0, quits = 0;
};

// Checks the translation of key equivalents first and then real key presses. In the cases the
// second value is Shift and the third Option, so {"h", false, true} must give Ctrl and Alt with h.
TEST_F(MenuAcceleratorTest, KeyEquivalentsAreCtrlAcceleratorsOnEveryWindow) {
    const struct {
        KeyEquivalent key;
        guint keyval;
        int modifiers;
    } cases[] = {
        {{"q"}, GDK_KEY_q, GDK_CONTROL_MASK},
        {{","}, GDK_KEY_comma, GDK_CONTROL_MASK},
        {{"z", true}, GDK_KEY_z, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
        {{"h", false, true}, GDK_KEY_h, GDK_CONTROL_MASK | GDK_MOD1_MASK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.key);
        const auto accelerator = acceleratorFor(c.key);
        EXPECT_EQ(accelerator.key, c.keyval);
        EXPECT_EQ(int(accelerator.modifiers), c.modifiers);
    }

    // A window made after the menu was installed gets the accelerators too.
    GtkWindow* window = showWindow(gtk_label_new("window"));
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(window));
    EXPECT_TRUE(g_slist_find(groups, mainMenu->accelGroup()));

    EXPECT_TRUE(pressKey(window, GDK_KEY_q, GDK_CONTROL_MASK));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(pressKey(window, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_TRUE(pressKey(window, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_EQ(apps->settingsShown, 2) << "each Ctrl+, opens the settings";
    // One event for each of the two presses that opened the settings.
    EXPECT_EQ(bus->events.size(), 2u);
    EXPECT_FALSE(pressKey(window, GDK_KEY_q, GdkModifierType(0))) << "a plain key is no accelerator";
    // The plain key did not reach the quit callback either.
    EXPECT_EQ(quits, 1);
}

// The setting changes while the window is open, and the same key goes from ignored to working with
// no further call on the menu: being enabled is decided at the moment of the key press.
TEST_F(MenuAcceleratorTest, PreferencesKeyDoesNothingDuringTheFirstRun) {
    GtkWindow* window = showWindow(gtk_label_new("window"));
    settings->setFirstRun(true);
    EXPECT_FALSE(pressKey(window, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_EQ(apps->settingsShown, 0);
    settings->setFirstRun(false);
    EXPECT_TRUE(pressKey(window, GDK_KEY_comma, GDK_CONTROL_MASK));
    EXPECT_EQ(apps->settingsShown, 1);
}

TEST_F(MenuAcceleratorTest, EditKeysGoToTheFocusedTextField) {
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), "hello world");
    GtkWindow* window = showWindow(entry);
    gtk_widget_grab_focus(entry);
    // Taking the focus can select an entry's whole text. Clearing the selection makes sure that
    // the one found below comes from Ctrl+A.
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, 0);

    EXPECT_TRUE(pressKey(window, GDK_KEY_a, GDK_CONTROL_MASK));
    gint start = -1, end = -1;
    ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &start, &end));
    EXPECT_EQ(start, 0);
    // "hello world" has 11 characters, so the end of the selection is 11.
    EXPECT_EQ(end, 11);

    EXPECT_TRUE(pressKey(window, GDK_KEY_x, GDK_CONTROL_MASK));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "");
    EXPECT_TRUE(pressKey(window, GDK_KEY_v, GDK_CONTROL_MASK));
    // Pasting asks the clipboard and inserts the text when the reply arrives, so the result is
    // waited for, while the cut above shows at once.
    runUntil([&] { return std::string(gtk_entry_get_text(GTK_ENTRY(entry))) == "hello world"; });
}

// The same Ctrl+A as for the text field, this time carried out by WebKit inside a page, so the
// result is read back with scripts.
TEST_F(MenuAcceleratorTest, EditKeysGoToTheFocusedWebView) {
    GtkWidget* view = webkit_web_view_new();
    GtkWindow* window = showWindow(view);
    bool loaded = false;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
                     }),
                     &loaded);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<input id=field value='hello world'>", "about:blank");
    // The field does not exist until the page has loaded. The flag is a local variable, and
    // waiting here keeps it in scope for the load it reports.
    runUntil([&] { return loaded; });
    // Two focuses are needed: GTK's on the web view, so that the action is sent there, and the
    // page's on the input field, set by the script below.
    gtk_widget_grab_focus(view);
    evaluate(WEBKIT_WEB_VIEW(view), "const f = document.getElementById('field'); f.focus(); f.setSelectionRange(0, 0); 1");

    EXPECT_TRUE(pressKey(window, GDK_KEY_a, GDK_CONTROL_MASK));
    // The command runs in the web process after the key press has returned, so the selection is
    // polled until its end reaches 11.
    runUntil([&] {
        return evaluate(WEBKIT_WEB_VIEW(view), "String(document.getElementById('field').selectionEnd)") == "11";
    });
    EXPECT_EQ(evaluate(WEBKIT_WEB_VIEW(view), "String(document.getElementById('field').selectionStart)"), "0");
}

TEST_F(MenuAcceleratorTest, CloseKeyClosesTheWindow) {
    GtkWindow* window = showWindow(gtk_label_new("window"));
    bool destroyed = false;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { *static_cast<bool*>(data) = true; }),
                     &destroyed);
    EXPECT_TRUE(pressKey(window, GDK_KEY_w, GDK_CONTROL_MASK));
    // gtk_window_close delivers the close request from the main loop, so the window is still there
    // when the key press returns.
    runUntil([&] { return destroyed; });
    // The window has been destroyed already, so TearDown must not destroy it again.
    windows.clear();
}

// Calls activate directly, without a key. The action is enabled but has no effect on this desktop,
// and false lets its key go on to the focused widget.
TEST_F(MenuAcceleratorTest, HidingOtherApplicationsIsReportedAsNotDone) {
    GtkWindow* window = showWindow(gtk_label_new("window"));
    EXPECT_FALSE(mainMenu->activate(MenuAction::hideOtherApplications, window));
}

}  // namespace
}  // namespace tessiva::app::menu
