#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <string>

// Screenshots for GUI tests: what the X server shows, as a person would see it, saved as
// `<directory>/<name>.png` (the folder is made when missing).
namespace tessiva::testing {

// The window with its frame; false when it is not on screen or cannot be read.
bool saveWindowScreenshot(GtkWindow* window, const std::filesystem::path& directory, const std::string& name);

// The whole screen: windows over windows, and anything that slipped through.
bool saveScreenScreenshot(const std::filesystem::path& directory, const std::string& name);

}  // namespace tessiva::testing
