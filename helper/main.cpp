// tessiva-helper: the login helper. It hosts the gate through which the main program
// and the extension host find each other, and runs until SIGTERM or SIGINT. A second
// copy finds the gate's name taken and ends.
#include <cstdio>
#include <exception>

#include "app/storage/folders/FileStorageOrigin.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/support/crash/CrashReportUtilities.h"
#include "helper/GateHost.h"
#include "platform/paths/DataPaths.h"
#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/process/StopSignals.h"

int main() {
    using namespace tessiva;
    blockStopSignals();
    platform::setProcessBundleIdentifier(helper::kGateServiceName);
    try {
        const auto logFolder = platform::groupContainer() / app::FileStorageOrigin::logs().path();
        platform::ensurePrivateDirectory(logFolder);
        installProgramLogHandlers(helper::kGateServiceName, logFolder.string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessiva-helper: no log folder: %s\n", e.what());
    }
    logUnhandledErrors();
    try {
        // Crashes are recorded into the product's one store; the main program sends them.
        app::CrashReportUtilities::startForPlugin(helper::kGateServiceName, std::nullopt,
                                                  app::crashReportsFolderPath());
    } catch (const std::exception& e) {
        LogError(std::string("Crash reporting not started: ") + e.what());
    }

    int status = 0;
    {
        helper::GateHost gate;
        if (gate.start()) {
            LogInfo("Login helper started; gate listening");
            const int signal = waitForStopSignal();
            LogInfo("Login helper stopping on signal " + std::to_string(signal));
        } else {
            LogError("The gate cannot listen; another helper holds it");
            std::fprintf(stderr, "tessiva-helper: the gate is already served\n");
            status = 2;
        }
    }
    // Connections may still be closing: the workers stop before the statics go.
    runtime::threadPool().stop();
    runtime::threadPool().join();
    return status;
}
