#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/gtk/GtkApplicationShell.h"
#include "shared/windows/UIUtils.h"

namespace tessiva::webui::testing {

// What a web-view test program sets up once on its display: GTK, the application shell
// the hosts register their windows with, and one ephemeral web context.
struct WebKitTestDisplay {
    std::shared_ptr<gtk::GtkApplicationShell> shell;
    WebKitWebContext* context = nullptr;

    // Made on first use and kept for the life of the process; nothing without a display.
    static WebKitTestDisplay* shared() {
        static WebKitTestDisplay* const display = []() -> WebKitTestDisplay* {
            // Xvfb has no GL: draw the pages without the compositor.
            g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
            if (!gtk_init_check(nullptr, nullptr)) return nullptr;
            auto* made = new WebKitTestDisplay{std::make_shared<gtk::GtkApplicationShell>()};
            UIUtils::installShell(made->shell);
            made->context = webkit_web_context_new_ephemeral();
            return made;
        }();
        return display;
    }
};

}  // namespace tessiva::webui::testing
