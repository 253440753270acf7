// tessiva-extension-host: the browser extension's host. The browser starts it as its
// native-messaging host and speaks to it over standard input and output; it answers
// the pages' messages (advanced rules, the companion script, element-picker rules,
// filter subscriptions), counts blocked resources and drives the toolbar item. It
// ends at the end of its input, or with status 1 when the framing breaks.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "app/support/crash/CrashReportUtilities.h"
#include "extension/browser/NativeMessagingBrowser.h"
#include "extension/principal/DIContainer.h"
#include "extension/principal/UnlinkedMainApp.h"
#include "helper/CrashReporting.h"
#include "platform/paths/DataPaths.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"

int main() {
    using namespace tessiva;
    using namespace tessiva::extension;
    platform::setProcessBundleIdentifier(std::string(subsystemName(ProcessIdentity::safariExtension)));
    // A browser that went away must not kill the host in the middle of a write.
    ::signal(SIGPIPE, SIG_IGN);
    // Standard output carries frames only: anything else that writes there goes to
    // standard error instead.
    const int browserOut = ::dup(STDOUT_FILENO);
    if (browserOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

    helper::setCrashReportingStart([](const std::string& name, const helper::CrashReportTags& tags,
                                      const std::filesystem::path& cachesPath) {
        try {
            app::CrashReportUtilities::startForPlugin(name, tags, cachesPath.string());
        } catch (const std::exception& e) {
            LogError(std::string("Crash reporting not started: ") + e.what());
        }
    });

    auto main = runtime::makeIoMainExecutor();
    std::thread mainThread([&main] { main->run(); });

    auto browser = NativeMessagingBrowser::make(STDIN_FILENO, browserOut);
    DIContainer& container = DIContainer::shared([&] {
        ContainerEnvironment environment;
        environment.browser = browser;
        environment.safariApiInteractor = std::make_shared<UnlinkedSafariApiInteractor>();
        environment.mainAppDiscovery = std::make_shared<UnlinkedMainAppDiscovery>();
        environment.mainExecutor = main->executor();
        return environment;
    });
    logUnhandledErrors();
    LogInfo("Extension host started; log level is " + std::string(description(Logger::shared().logLevel())));

    int status = 0;
    {
        SafariExtensionHandler handler(container.handlerServices());
        status = browser->run(handler);
    }
    main->stop();
    mainThread.join();
    runtime::threadPool().stop();
    runtime::threadPool().join();
    return status;
}
