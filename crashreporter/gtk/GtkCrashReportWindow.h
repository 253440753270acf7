#pragma once

#include <filesystem>
#include <memory>

#include "crashreporter/CrashReportWindow.h"
#include "crashreporter/ReporterLog.h"
#include "crashreporter/gtk/GtkAppShell.h"

namespace tessiva::crashreporter {

// Makes the crash report window from "CrashReporterWindowController.ui" in the
// reporter's resource folder.
class GtkWindowLoader : public WindowLoader {
public:
    static constexpr const char* kResourceName = "CrashReporterWindowController.ui";

    // `haveDisplay`: whether GTK could open a display; without one no window is made.
    GtkWindowLoader(GtkAppShell& shell, std::filesystem::path resourceFolder, bool haveDisplay, ReporterLog& log)
        : shell_(shell), folder_(std::move(resourceFolder)), haveDisplay_(haveDisplay), log_(log) {}

    std::unique_ptr<CrashReportWindow> load() override;

private:
    GtkAppShell& shell_;
    std::filesystem::path folder_;
    bool haveDisplay_;
    ReporterLog& log_;
};

// The reporter's resource folder, share/tessiva/crashreporter beside the program's
// bin/ folder.
std::filesystem::path reporterResourceFolder();

}  // namespace tessiva::crashreporter
