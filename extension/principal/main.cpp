// tessiva-extension-host: the browser extension's host. The browser starts it as its
// native-messaging host and speaks to it over standard input and output; it answers
// the pages' messages (advanced rules, the companion script, element-picker rules,
// filter subscriptions), counts blocked resources, drives the toolbar item and shows
// the popup of the toolbar button (on the browser's display, when it has one). It
// ends at the end of its input, or with status 1 when the framing breaks.
#include <signal.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "app/support/crash/PluginCrashReportingStart.h"
#include "extension/browser/NativeMessagingBrowser.h"
#include "extension/principal/DIContainer.h"
#include "extension/host/ExtensionSafariApiClient.h"
#include "extension/host/MainAppDiscoveryImpl.h"
#include "extension/host/SafariApiInteractorImpl.h"
#include "extension/principal/MainAppPushes.h"
#include "extension/principal/PopoverPresenter.h"
#include "platform/gtk/GLibMainLoop.h"
#include "helper/CrashReporting.h"
#include "platform/paths/DataPaths.h"
#include "platform/paths/UsableFolders.h"
#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"

int main() {
    using namespace tessiva;
    using namespace tessiva::extension;
    platform::setProcessBundleIdentifier(std::string(subsystemName(ProcessIdentity::safariExtension)));
    if (auto problem = platform::unusableDataFolders()) {
        std::fprintf(stderr, "tessiva-extension-host: cannot start: %s\n", problem->c_str());
        return 1;
    }
    // A browser that went away must not kill the host in the middle of a write.
    ::signal(SIGPIPE, SIG_IGN);
    // Standard output carries frames only: anything else that writes there goes to
    // standard error instead.
    const int browserOut = ::dup(STDOUT_FILENO);
    if (browserOut < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;

    app::installPluginCrashReportingStart();

    // With a display (the browser's) the main thread runs GTK for the popup window;
    // without one the popup is its view tree alone.
    const bool onDisplay = gtk_init_check(nullptr, nullptr);
    std::unique_ptr<runtime::MainExecutor> main;
    if (onDisplay) {
        main = std::make_unique<tessiva::gtk::GLibMainLoop>();
    } else {
        main = runtime::makeIoMainExecutor();
    }
    auto popover = PopoverPresenter::make(onDisplay, main->executor());

    auto browser = NativeMessagingBrowser::make(STDIN_FILENO, browserOut);
    // The link to the main application connects on its first call.
    auto mainAppClient = ExtensionSafariApiClientImpl::create();
    DIContainer& container = DIContainer::shared([&] {
        ContainerEnvironment environment;
        environment.browser = browser;
        environment.safariApiInteractor = std::make_shared<SafariApiInteractorImpl>(mainAppClient);
        environment.mainAppDiscovery = std::make_shared<MainAppDiscoveryImpl>();
        environment.mainExecutor = main->executor();
        environment.dismissPopover = [popover] { popover->dismiss(); };
        environment.appearance = popover->appearance();
        return environment;
    });
    popover->attach(container.popupViewState);
    browser->setPopoverRequestHandler(
        [popover](BrowserId, std::optional<ScreenRect> bounds) { popover->show(bounds); });
    // Only the popup's switches reload pages. The rules that hold after the switch go to
    // the browser first: the reloaded page runs them, not the ones from before.
    browser->setPageReloadObserver([popover, siteRules = container.siteRulesState] {
        popover->expectFocusTakenByBrowser();
        if (siteRules) siteRules->check();
    });
    // Every 256 messages the reader waits until the main loop, the pool and the counting
    // actors have taken up the tasks they started: a flood of validations or reports is
    // held in the pipe, not in the host.
    browser->setDispatchBarrier(256, [executor = main->executor(), tracker = container.perTabStatsTracker,
                                      reporter = container.blockingStatsReporter] {
        auto nothing = []() -> runtime::Task<void> { co_return; };
        runtime::blockOn(executor, nothing());
        runtime::blockOn(runtime::poolExecutor(), nothing());
        runtime::blockOn(runtime::poolExecutor(), tracker->stats(0));
        runtime::blockOn(runtime::poolExecutor(), reporter->pending());
    });
    // The client holds its delegate weakly: the pushes live as long as the program.
    auto pushes = std::make_shared<MainAppPushes>(container.externalEventsAdapter, container.siteRulesState);
    mainAppClient->setDelegate(pushes);
    container.siteRulesState->start();
    logUnhandledErrors();
    LogInfo("Extension host started; log level is " + std::string(description(Logger::shared().logLevel())));

    int status = 0;
    // The browser's messages are read on a thread of their own; the main thread runs
    // the main loop until the input ends.
    std::thread reader([&] {
        {
            SafariExtensionHandler handler(container.handlerServices());
            status = browser->run(handler);
        }
        main->stop();
    });
    main->run();
    reader.join();
    runtime::threadPool().stop();
    runtime::threadPool().join();
    return status;
}
