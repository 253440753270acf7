// The toolbar button's popup window as the extension host shows it, on a display of
// its own: it closes as soon as the person turns to another window or presses Escape
// (also with the keyboard while the pointer rests on it; only the browser taking the
// focus back after a reload the popup asked for keeps it open), and sits under the
// browser's toolbar when the pointer is not on it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>

#include "extension/popup/testing/PopupFakes.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "extension/principal/PopoverPresenter.h"
#include "platform/gtk/GLibAsioExecutor.h"

namespace tessiva::extension {
namespace {

// Runs GLib's main context until `done` holds; CTest's time-out bounds the wait.
void pumpUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

GtkWindow* windowTitled(const char* title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* w = windows; w; w = w->next) {
        const char* shown = gtk_window_get_title(GTK_WINDOW(w->data));
        if (shown && std::string(shown) == title) found = GTK_WINDOW(w->data);
    }
    g_list_free(windows);
    return found;
}

// On screen: the X server mapped it (before that it cannot take the focus).
bool onScreen(GtkWindow* window) {
    GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
    return gtk_widget_get_mapped(GTK_WIDGET(window)) && shown &&
           !(gdk_window_get_state(shown) & GDK_WINDOW_STATE_WITHDRAWN);
}

// Moves the keyboard focus as a click on the window would (no window manager runs here).
void focus(GtkWindow* window) {
    pumpUntil([&] { return onScreen(window); });
    gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(window)), GDK_CURRENT_TIME);
    pumpUntil([&] { return gtk_window_is_active(window); });
}

TEST(PopoverPresenterGtk, ThePopupClosesOnFocusLossAndEscapeAndSitsUnderTheToolbar) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the test needs a display";
    const runtime::Executor main = tessiva::gtk::GLibAsioExecutor();
    Store::State state;
    state.mainAppRunning = true;
    state.onboardingStatus = Store::OnboardingStatus::completed;
    state.protectionEnabled = true;
    auto store = PopupStore::make(state, std::make_shared<testing::RecordingEffects>(), main);
    auto viewState = PopupViewState::make(store, main);
    auto presenter = PopoverPresenter::make(true, main);
    presenter->attach(viewState);

    presenter->show();
    pumpUntil([] { return windowTitled(PopoverPresenter::kWindowTitle) != nullptr; });
    GtkWindow* popup = windowTitled(PopoverPresenter::kWindowTitle);
    focus(popup);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(popup))) << "open while it has the focus";

    GtkWidget* elsewhere = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(elsewhere), "Elsewhere");
    gtk_window_set_default_size(GTK_WINDOW(elsewhere), 200, 100);
    gtk_widget_show(elsewhere);

    // The browser that takes the focus after a reload the popup asked for, while the
    // pointer rests on the popup, does not close it.
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int popupX = 0, popupY = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(popup)), &popupX, &popupY);
    gdk_device_warp(pointer, gdk_screen_get_default(), popupX + 10, popupY + 10);
    presenter->expectFocusTakenByBrowser();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    focus(GTK_WINDOW(elsewhere));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_TRUE(onScreen(popup)) << "the browser's focus change after a reload, the pointer on the popup";

    // The person switches windows with the keyboard while the pointer rests on the
    // popup: it closes.
    focus(popup);
    focus(GTK_WINDOW(elsewhere));
    pumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup)); });
    presenter->show();
    pumpUntil([&] { return onScreen(popup); });

    // The person turns to another window: it closes.
    focus(popup);
    gdk_device_warp(pointer, gdk_screen_get_default(), 5, 5);
    focus(GTK_WINDOW(elsewhere));
    pumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup)); });
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(popup)));

    // The next click on the toolbar button shows it again; Escape closes it.
    presenter->show();
    pumpUntil([&] { return onScreen(popup); });
    focus(popup);
    GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
    escape->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(popup))));
    escape->key.keyval = GDK_KEY_Escape;
    escape->key.time = GDK_CURRENT_TIME;
    gdk_event_set_device(escape, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gdk_display_put_event(gdk_display_get_default(), escape);
    gdk_event_free(escape);
    pumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup)); });

    // Opened with the browser's bounds and the pointer elsewhere, it sits under the
    // right end of the browser's toolbar.
    gdk_device_warp(pointer, gdk_screen_get_default(), 5, 5);
    const ScreenRect browser{200, 100, 900, 600};
    presenter->show(browser);
    pumpUntil([&] { return onScreen(popup); });
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_size(popup, &width, &height);
    pumpUntil([&] {
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(popup)), &x, &y);
        return x == browser.x + browser.width - width - 8;
    });
    EXPECT_EQ(y, browser.y + kBrowserToolbarBottom);

    gtk_widget_destroy(elsewhere);
    presenter.reset();
    viewState->stopObserving();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace
}  // namespace tessiva::extension
