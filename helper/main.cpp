// tessiva-login-helper: the login helper. It hosts the gate through which the main
// program and the extension host find each other, starts the main program at login
// when the user asked for it, and serves the gate until SIGTERM or SIGINT. A second
// copy finds the gate's name taken and ends at once.
#include <cstdio>
#include <thread>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/support/crash/PluginCrashReportingStart.h"
#include "helper/CrashReporting.h"
#include "helper/GateHost.h"
#include "helper/MainAppLaunch.h"
#include "platform/bundle/Bundle.h"
#include "platform/paths/DataPaths.h"
#include "platform/paths/UsableFolders.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SignalStack.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/process/StopSignals.h"

int main() {
    using namespace tessiva;
    blockStopSignals();
    constexpr auto identity = ProcessIdentity::loginHelper;
    platform::setProcessBundleIdentifier(std::string(subsystemName(identity)));
    if (auto problem = platform::unusableDataFolders()) {
        std::fprintf(stderr, "tessiva-login-helper: cannot start: %s\n", problem->c_str());
        return 1;
    }
    setUpLogging(identity, std::filesystem::path(app::logFilePath()).parent_path());
    logUnhandledErrors();
    LogInfo("Log level is " + std::string(description(Logger::shared().logLevel())));
    // Crashes are recorded into the product's one store; the main program sends them.
    app::installPluginCrashReportingStart();
    helper::startCrashReporting(identity);

    std::thread launch;
    {
        helper::GateHost gate(std::string(subsystemName(identity)));
        if (!gate.start()) {
            // Autostart and a registration may both start a helper: the one that came
            // second leaves the live gate alone.
            LogInfo("Another login helper already serves the gate; this one ends");
            runtime::threadPool().stop();
            runtime::threadPool().join();
            return 0;
        }
        LogInfo("XPCGate resumed with name " + std::string(subsystemName(identity)));
        // The gate listens before the main program starts, so it finds the gate at once.
        launch = std::thread([] {
            runtime::ensureSignalStack();
            helper::MainAppLaunch launcher(std::make_shared<app::SharedSettingsStorageImpl>(),
                                           platform::Bundle::main().executablesPath() / "tessiva",
                                           helper::MainAppLaunch::systemEnvironment());
            launcher.launchMainAppAtLoginIfNeedIt();
        });
        LogInfo("Helper 1118 has been initialized");
        const int signal = waitForStopSignal();
        LogInfo("Login helper stopping on signal " + std::to_string(signal));
        launch.join();
    }
    // Connections may still be closing: the workers stop before the statics go.
    runtime::threadPool().stop();
    runtime::threadPool().join();
    return 0;
}
