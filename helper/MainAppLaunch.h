#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/storage/settings/SharedSettingsStorage.h"

namespace tessiva::helper {

// What starting the main program at login needs of the system.
struct MainAppLaunchEnvironment {
    // The running main program's description (its instance lock), nothing when none runs.
    std::function<std::optional<std::string>()> runningInstance;
    // Starts a program apart from the helper; the pid, or -1 with the error.
    std::function<pid_t(const std::string& path, const std::vector<std::string>& args, std::error_code& error)> start;
};

// The main program of the helper's own bundle, started hidden when the user asked for
// launching at login and none runs yet. Decided once per helper start.
class MainAppLaunch {
public:
    MainAppLaunch(std::shared_ptr<app::SharedSettingsStorage> settings, std::filesystem::path mainProgram,
                  MainAppLaunchEnvironment environment);

    // The pid of the started main program, nothing when none was started.
    std::optional<pid_t> launchMainAppAtLoginIfNeedIt();

    // The real system: the main program's instance lock in the runtime folder, and a
    // detached start whose end is logged.
    static MainAppLaunchEnvironment systemEnvironment();

private:
    std::shared_ptr<app::SharedSettingsStorage> settings_;
    std::filesystem::path mainProgram_;
    MainAppLaunchEnvironment environment_;
};

}  // namespace tessiva::helper
