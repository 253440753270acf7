/*
 * Turns two asynchronous operations, running a script in a page and waiting for drawn frames, into
 * calls that return when they are finished. Each one starts the operation, then runs the main loop
 * through runUntil until a callback has changed a local variable. The callbacks write through
 * pointers to those locals, so neither function may return before its callback is done or removed.
 */
#include "app/webui/factory/gtk/tests/PageDriving.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/gtk/Screenshots.h"

namespace tessiva::webui::testing {

std::string evaluate(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* object, GAsyncResult* async, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), async, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text;
                g_free(text);
                g_object_unref(value);
            } else {
                // A failed script gives its message as ordinary text, so a comparison in a test
                // fails with the reason in view.
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            }
            r->done = true;
        },
        &result);
    runUntil([&] { return result.done; });
    return result.text;
}

void screenshot(GtkWindow* window, const std::string& directory, const std::string& name) {
    int frames = 0;
    guint id = gtk_widget_add_tick_callback(
        GTK_WIDGET(window), [](GtkWidget*, GdkFrameClock*, gpointer p) -> gboolean {
            ++*static_cast<int*>(p);
            return G_SOURCE_CONTINUE;
        },
        &frames, nullptr);
    runUntil([&] { return frames >= 12; });
    // Must go before `frames` leaves scope, as the callback asks to continue on every tick.
    gtk_widget_remove_tick_callback(GTK_WIDGET(window), id);
    ASSERT_TRUE(tessiva::testing::saveWindowScreenshot(window, directory, name));
}

}  // namespace tessiva::webui::testing
