/*
 * Decides whether the main program is to be started and starts it. The user's setting is asked
 * first, then whether an instance runs, and a start follows only when neither stands against it.
 * Both dealings with the system go through the environment's functions, and systemEnvironment()
 * supplies the real ones.
 */
#include "helper/MainAppLaunch.h"

#include <fmt/format.h>

#include "app/core/urlschemes/InstanceStart.h"
#include "platform/paths/DataPaths.h"
#include "shared/logger/Logger.h"
#include "shared/process/DetachedStart.h"

namespace tessiva::helper {

MainAppLaunch::MainAppLaunch(std::shared_ptr<app::SharedSettingsStorage> settings, std::filesystem::path mainProgram,
                             MainAppLaunchEnvironment environment)
    : settings_(std::move(settings)), mainProgram_(std::move(mainProgram)), environment_(std::move(environment)) {}

std::optional<pid_t> MainAppLaunch::launchMainAppAtLoginIfNeedIt() {
    if (!settings_->launchOnStartup()) {
        LogInfo("Launch at login disabled");
        return std::nullopt;
    }
    // Whether there is a value decides; its text is only for the log.
    if (auto running = environment_.runningInstance()) {
        LogInfo("There is already a running instance: " + *running);
        return std::nullopt;
    }
    const std::string name = mainProgram_.filename().string();
    LogInfo("Brakvel Login Helper launching " + mainProgram_.string());
    // Hidden: started at login, the main program shows no window of its own.
    std::error_code error;
    const pid_t pid = environment_.start(mainProgram_.string(), {"--hidden"}, error);
    // A negative pid is the sign of failure, and `error` is read only then.
    if (pid < 0) {
        LogError(fmt::format("Failed to launch {}. {}", name, error.message()));
        return std::nullopt;
    }
    LogInfo(fmt::format("Successfully launched {}. Pid: {}", name, pid));
    return pid;
}

MainAppLaunchEnvironment MainAppLaunch::systemEnvironment() {
    MainAppLaunchEnvironment environment;
    environment.runningInstance = []() -> std::optional<std::string> {
        try {
            const auto folder = platform::runtimeFolder();
            if (app::isMainProgramRunning(folder)) {
                return platform::SingleInstance::lockFile(folder, app::kMainInstanceName).string();
            }
        } catch (const std::exception& e) {
            LogError(std::string("The main program's instance lock cannot be read: ") + e.what());
        }
        // Also reached after the exception above, so a lock that cannot be read counts as no
        // running instance and does not hold back the launch.
        return std::nullopt;
    };
    environment.start = [](const std::string& path, const std::vector<std::string>& args, std::error_code& error) {
        // The path is copied into the callback, which may run when the caller's string is gone.
        return startDetached(path, args, error, [path](pid_t pid, int status) {
            LogInfo(fmt::format("{} (pid {}) ended with status {}", path, pid, status));
        });
    };
    return environment;
}

}  // namespace tessiva::helper
