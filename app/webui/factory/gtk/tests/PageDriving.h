#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

// Driving a page in a WebKitGTK view from a test, on the main loop: every wait is for
// an event (an answer, a frame), never for a time.
namespace tessiva::webui::testing {

inline void runUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// The page's answer to a script expression, as text.
std::string evaluate(WebKitWebView* view, const std::string& script);

// Waits until a script expression holds in the page. Asked while the page still loads,
// the expression may throw; that is "not yet", not an error of the page.
inline void waitInPage(WebKitWebView* view, const std::string& condition) {
    runUntil([&] {
        return evaluate(view, "(() => { try { return String(!!(" + condition + ")); } catch (e) { return 'false'; } })()") ==
               "true";
    });
}

// Lets the window draw a few frames, then saves what the X server shows of it as
// `<directory>/<name>.png`.
void screenshot(GtkWindow* window, const std::string& directory, const std::string& name);

}  // namespace tessiva::webui::testing
