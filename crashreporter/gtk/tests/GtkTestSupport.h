#pragma once

#include <gtk/gtk.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

// A child process with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;
    // Everything the child writes until it closes its output.
    std::string readToEnd();
    // Its exit status, or -signal when a signal ended it.
    int wait();
};

// Starts `argv` with the environment changed by `set` (a value) and `unset` (nothing).
Child spawn(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env = {});

// Runs a command to its end; its standard output.
std::string runCommand(const std::vector<std::string>& argv);

}  // namespace tessiva::crashreporter::guitest
