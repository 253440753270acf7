// The crash reporter: asks the user what to do about a crash and answers its parent
// with one line of JSON on standard output.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crashreporter/AnswerChannel.h"
#include "crashreporter/CrashReporterApp.h"
#include "crashreporter/MainAppWatch.h"
#include "crashreporter/ReporterLog.h"
#include "crashreporter/StringsTable.h"
#include "crashreporter/gtk/GtkAppShell.h"
#include "crashreporter/gtk/GtkCrashReportWindow.h"

using namespace tessiva::crashreporter;

int main(int argc, char** argv) {
    // Taken before GTK sees them: it removes the options it knows from argv.
    const std::vector<std::string> arguments(argv, argv + argc);
    AnswerChannel answer = AnswerChannel::takeStandardOutput();
    if (!answer.isOpen()) {
        // Asking the user would be for nothing: the parent could never read the reply.
        std::fprintf(stderr, "tessiva-crashreporter: standard output is closed; the answer cannot reach the caller\n");
        return 2;
    }
    SystemReporterLog log("tessiva-crashreporter");

    const bool haveDisplay = gtk_init_check(nullptr, nullptr);
    const auto resources = reporterResourceFolder();
    GtkAppShell shell(haveDisplay);
    GtkWindowLoader loader(shell, resources, haveDisplay, log);
    StringsTable strings(resources, StringsTable::userLanguages());
    CrashReporter reporter(shell, loader, strings);
    InstanceLockWatcher watcher(existingRuntimeFolder());
    CrashReporterApp app(arguments, {.shell = shell, .reporter = reporter, .watcher = watcher, .log = log,
                                     .answer = answer});

    shell.run([&app] { app.applicationDidFinishLaunching(); });
    app.applicationWillTerminate();
    return app.exitStatus();
}
