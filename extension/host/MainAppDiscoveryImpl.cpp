#include "extension/host/MainAppDiscoveryImpl.h"

#include <unistd.h>

#include "platform/bundle/Bundle.h"
#include "platform/urlhandler/UrlHandlerLookup.h"
#include "platform/urlhandler/UrlHandlerRegistration.h"
#include "shared/process/DetachedStart.h"

namespace tessiva::extension {

namespace {
constexpr const char* kMainProgramName = "tessiva";
// The main program's start that shows no window of its own.
constexpr const char* kHiddenArgument = "--hidden";
}  // namespace

MainAppDiscoveryEnvironment MainAppDiscoveryEnvironment::system() {
    MainAppDiscoveryEnvironment environment;
    environment.mainProgram = []() -> std::optional<std::filesystem::path> {
        const auto program = platform::Bundle::main().executablesPath() / kMainProgramName;
        if (::access(program.c_str(), X_OK) != 0) return std::nullopt;
        return program;
    };
    environment.handlerCommand = [](const std::string& url) {
        return platform::urlHandlerCommand(platform::kInternalSchemeMimeType, url,
                                           platform::DesktopFolders::current());
    };
    environment.start = [](const std::string& path, const std::vector<std::string>& args, std::error_code& error) {
        return startDetached(path, args, error);
    };
    return environment;
}

MainAppDiscoveryImpl::MainAppDiscoveryImpl(MainAppDiscoveryEnvironment environment)
    : environment_(std::move(environment)) {}

void MainAppDiscoveryImpl::launchMainApp() {
    const auto program = environment_.mainProgram();
    if (!program) return;
    // In the background and without a URL; the outcome is not awaited.
    std::vector<std::string> args;
    if (backgroundOpenConfiguration().hides) args.emplace_back(kHiddenArgument);
    std::error_code ignored;
    environment_.start(program->string(), args, ignored);
}

runtime::Task<void> MainAppDiscoveryImpl::open(std::string url, OpenConfiguration configuration) {
    // The running main program brings forward the window a command shows; the handler's
    // start itself has nothing to activate or hide.
    (void)configuration;
    auto command = environment_.handlerCommand(url);
    if (!command) throw MainAppDiscoveryError();
    const std::string program = command->front();
    const std::vector<std::string> args(command->begin() + 1, command->end());
    std::error_code error;
    if (environment_.start(program, args, error) < 0) throw std::system_error(error, "Cannot open " + program);
    co_return;
}

}  // namespace tessiva::extension
