// tessiva: the main program. Sets up logging to the shared log file, opens the
// filter-list manager over the bundled catalogue, runs the Safari update and keeps
// the scheduled filter updates running until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/main/PipelineStartup.h"
#include "app/storage/folders/FileStorage.h"
#include "platform/paths/DataPaths.h"
#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/logger/handlers/StdoutLogHandler.h"
#include "shared/process/StopSignals.h"
#include "app/storage/support/ProductIdentifiers.h"

int main() {
    using namespace tessiva;
    // Every thread started from here on leaves the stop signals to sigwait().
    blockStopSignals();

    platform::setProcessBundleIdentifier(app::kMainBundleIdentifier);
    std::filesystem::path group;
    try {
        group = platform::groupContainer();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessiva: no group container: %s\n", e.what());
        return 1;
    }
    const auto logFolder = group / app::FileStorageOrigin::logs().path();
    platform::ensurePrivateDirectory(logFolder);
    installProgramLogHandlers(app::kMainBundleIdentifier, logFolder.string());
    if (::isatty(STDOUT_FILENO)) {
        // Started from a terminal (make run): the records are shown there as well.
        auto handlers = *Logger::shared().handlers();
        handlers.push_back(std::make_shared<StdoutLogHandler>());
        Logger::shared().setHandlers(std::move(handlers));
    }
    logUnhandledErrors();
    LogInfo("Tessiva started, group container " + group.string() + ", log " +
            (logFolder / std::string(kSharedLogFileName)).string());
    std::fprintf(stderr, "tessiva: running; log file %s; stop with Ctrl-C\n",
                 (logFolder / std::string(kSharedLogFileName)).c_str());

    try {
        app::PipelineStartup::Options options;
        options.groupFolder = group;
        app::PipelineStartup pipeline(std::move(options));
        pipeline.start();
        const int signal = waitForStopSignal();
        LogInfo("Tessiva stopping on signal " + std::to_string(signal));
        pipeline.stop();
    } catch (const std::exception& e) {
        LogError(std::string("Tessiva failed: ") + e.what());
        std::fprintf(stderr, "tessiva: %s\n", e.what());
        return 1;
    }
    LogInfo("Tessiva stopped");
    return 0;
}
