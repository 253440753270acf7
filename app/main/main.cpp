// tessiva: the main program. Sets up logging to the shared log file, opens the
// filter-list manager over the bundled catalogue, runs the Safari update and keeps
// the scheduled filter updates running until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/main/PipelineStartup.h"
#include "app/storage/folders/FileStorage.h"
#include "platform/paths/DataPaths.h"
#include "platform/runtime/Runtime.h"
#include "shared/errors/Error.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/logger/handlers/StdoutLogHandler.h"
#include "shared/process/StopSignals.h"
#include "app/storage/support/ProductIdentifiers.h"

int main(int argc, char** argv) {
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
    // One main program per user: a second start would seed, convert and compile the
    // same files again. It hands its URLs to the running one and ends.
    app::InstanceStart instance;
    try {
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        instance = app::startSingleInstance(
            app::internalUrlsFromArguments(arguments),
            [](std::vector<std::string> urls) {
                LogInfo("Another start of Tessiva handed over " + std::to_string(urls.size()) + " URL(s)");
            },
            platform::runtimeFolder());
    } catch (const std::exception& e) {
        LogError(std::string("Tessiva cannot claim its single instance: ") + e.what());
        std::fprintf(stderr, "tessiva: cannot claim its single instance: %s\n", e.what());
        return 1;
    }
    if (instance.outcome == app::InstanceStart::Outcome::handedOver) {
        LogInfo("Tessiva already runs for this user; this start handed over to it and ends");
        std::fprintf(stderr, "tessiva: already running for this user; handed over to it\n");
        return 0;
    }
    if (instance.outcome == app::InstanceStart::Outcome::otherInstanceSilent) {
        std::fprintf(stderr, "tessiva: another instance holds the lock but does not answer\n");
        return 1;
    }
    LogInfo("Tessiva started, group container " + group.string() + ", log " +
            (logFolder / std::string(kSharedLogFileName)).string());
    std::fprintf(stderr, "tessiva: running; log file %s; stop with Ctrl-C\n",
                 (logFolder / std::string(kSharedLogFileName)).c_str());

    try {
        app::PipelineStartup::Options options;
        options.groupFolder = group;
        app::PipelineStartup pipeline(std::move(options));
        pipeline.start();
        // URL filtering follows the user's wish from start-up on: an enabled filter's
        // provider program runs while the application does.
        runtime::spawn(runtime::poolExecutor(), pipeline.locator().urlFilterService()->start(),
                       [](std::exception_ptr error) {
                           if (error) LogError("URLFilter start-up failed: " + describeError(error));
                       });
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
