#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>

namespace tessiva::crashreporter::guitest {

// Opens the test's display once; every window test needs it.
void initGtk();

// The widget named `id` in the window's resource, searched below `root`.
GtkWidget* findNamed(GtkWidget* root, const char* id);

// Runs `act` with the crash report window once it is on screen and drawn.
class WhenShown {
public:
    explicit WhenShown(std::function<void(GtkWindow*)> act);
    ~WhenShown();

private:
    gulong hook_;
    std::function<void(GtkWindow*)> act_;
};

// Saves what the widget shows as a PNG under the build's screenshot folder.
std::filesystem::path saveScreenshot(GtkWidget* widget, const std::string& name);

}  // namespace tessiva::crashreporter::guitest
