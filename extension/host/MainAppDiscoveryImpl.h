#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "extension/host/MainAppDiscovery.h"

namespace tessiva::extension {

// What discovery needs of the desktop.
struct MainAppDiscoveryEnvironment {
    // The main program of the bundle, nothing when it is not installed there.
    std::function<std::optional<std::filesystem::path>()> mainProgram;
    // The command of the application registered for a URL (program first, the URL one
    // of its arguments), nothing when none is.
    std::function<std::optional<std::vector<std::string>>(const std::string& url)> handlerCommand;
    // Starts a program apart from the extension and reaps it; the pid, or -1 with the error.
    std::function<pid_t(const std::string& path, const std::vector<std::string>& args, std::error_code& error)> start;

    // The bundle's bin/tessiva, the desktop's handler of the internal scheme, a detached
    // start (never through a shell).
    static MainAppDiscoveryEnvironment system();
};

// The main application is the bundle's main program; an internal URL is opened by
// starting the scheme's registered handler with the URL as one argument, whose
// single-instance start hands it to a running main program.
class MainAppDiscoveryImpl final : public MainAppDiscovery {
public:
    explicit MainAppDiscoveryImpl(MainAppDiscoveryEnvironment environment = MainAppDiscoveryEnvironment::system());

    void launchMainApp() override;
    runtime::Task<void> open(std::string url, OpenConfiguration configuration) override;

private:
    MainAppDiscoveryEnvironment environment_;
};

}  // namespace tessiva::extension
