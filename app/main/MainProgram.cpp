// tessiva: the main application. Sets up logging to the shared log file, claims the one
// instance per user (a later start hands its URLs over, or re-opens), registers the URL
// handler, and runs the application delegate's start-up and loop, with GTK when a display
// opens and headless otherwise, until it quits or SIGINT/SIGTERM ends it.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/core/urlschemes/InstanceStart.h"
#include "app/main/Application.h"
#include "app/main/HeadlessFrontend.h"
#include "app/main/MainProgram.h"
#include "app/main/ProgramArguments.h"
#include "app/main/gtk/GtkFrontend.h"
#include "app/storage/folders/FileStorage.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "platform/bundle/Bundle.h"
#include "platform/paths/DataPaths.h"
#include "platform/paths/DataRootLock.h"
#include "platform/urlhandler/NativeMessagingHostRegistration.h"
#include "platform/urlhandler/UrlHandlerRegistration.h"
#include "shared/errors/Error.h"
#include "shared/keychain/KeychainLocations.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "shared/logger/handlers/StdoutLogHandler.h"
#include "shared/process/StopSignals.h"

namespace {

using namespace tessiva;

// Hand-overs may arrive before the application exists; they wait here until it does.
class HandOverInbox {
public:
    void deliver(std::vector<std::string> urls) {
        std::lock_guard guard(mutex_);
        if (application_) {
            application_->handOver(std::move(urls));
        } else {
            waiting_.push_back(std::move(urls));
        }
    }
    void attach(std::shared_ptr<app::Application> application) {
        std::lock_guard guard(mutex_);
        application_ = std::move(application);
        for (auto& urls : waiting_) application_->handOver(std::move(urls));
        waiting_.clear();
    }
    void detach() {
        std::lock_guard guard(mutex_);
        application_.reset();
    }

private:
    std::mutex mutex_;
    std::shared_ptr<app::Application> application_;
    std::vector<std::vector<std::string>> waiting_;
};

}  // namespace

namespace tessiva::app {

int runMainProgram(int argc, char** argv) {
    // Every thread started from here on leaves the stop signals to sigwait().
    blockStopSignals();

    const std::vector<std::string> arguments(argv + 1, argv + argc);
    app::ProgramArguments options;
    try {
        options = app::ProgramArguments::parse(arguments);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessiva: %s\n", e.what());
        return 2;
    }

    platform::setProcessBundleIdentifier(app::kMainBundleIdentifier);
    // Private keychain items are kept under the program's own identifier.
    auto keychainPlaces = keychainLocations();
    keychainPlaces.defaultService = std::string(app::kMainBundleIdentifier);
    setKeychainLocations(std::move(keychainPlaces));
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

    auto inbox = std::make_shared<HandOverInbox>();
    app::InstanceStart instance;
    try {
        instance = app::startSingleInstance(
            options.urls, [inbox](std::vector<std::string> urls) { inbox->deliver(std::move(urls)); },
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
    // The instance lock lives in the runtime folder; two starts given different runtime
    // folders would otherwise both run over the same data and collide in every update.
    const auto rootClaim = platform::DataRootLock::claim(
        platform::dataRoot(), "pid " + std::to_string(::getpid()) + ", runtime folder " + platform::runtimeFolder().string());
    if (const auto* other = std::get_if<platform::DataRootLock::HeldByOther>(&rootClaim)) {
        LogInfo("Tessiva already runs on the data root " + platform::dataRoot().string() + " (" + other->holder +
                "); this start ends");
        std::fprintf(stderr, "tessiva: already running on this data root (%s)\n", other->holder.c_str());
        return 0;
    }
    if (const auto* failed = std::get_if<platform::DataRootLock::Failed>(&rootClaim)) {
        LogError("Tessiva cannot claim its data root: " + failed->message);
        std::fprintf(stderr, "tessiva: cannot claim its data root: %s\n", failed->message.c_str());
        return 1;
    }
    const auto& bundle = platform::Bundle::main();
    if (auto error = platform::registerUrlHandler(bundle.executablesPath() / "tessiva", platform::xdgDataHome(),
                                                  platform::xdgConfigHome())) {
        LogError("The internal URL scheme could not be registered: " + error.message());
    }
    // The browser extension reaches the extension host through this manifest; written
    // at each start so that it names the bundle that runs now.
    if (auto error = platform::registerNativeMessagingHost(
            bundle.executablesPath() / "tessiva-extension-host", platform::kBrowserExtensionId,
            platform::chromiumNativeMessagingHostsFolder(platform::xdgConfigHome()))) {
        LogError("The browser extension's host could not be registered: " + error.message());
    }
    LogInfo("Tessiva started, group container " + group.string() + ", log " +
            (logFolder / std::string(kSharedLogFileName)).string());
    std::fprintf(stderr, "tessiva: running; log file %s; stop with Ctrl-C\n",
                 (logFolder / std::string(kSharedLogFileName)).c_str());

    int status = 0;
    try {
        std::unique_ptr<app::Frontend> frontend;
        if (!options.headless) frontend = app::makeGtkFrontend(bundle.bundlePath());
        if (!frontend) {
            frontend = std::make_unique<app::HeadlessFrontend>(options.headlessScript(), bundle.bundlePath());
        }
        app::Application::Options o;
        o.groupFolder = group;
        o.bundle = bundle.bundlePath();
        o.applicationsFolder = TESSIVA_APPLICATIONS_FOLDER;
        o.calls = options.headlessScript().calls;
        o.startHidden = options.hidden;
        auto application = app::Application::create(std::move(o), std::move(frontend));
        inbox->attach(application);
        if (!options.urls.empty()) application->handOver(options.urls);

        std::atomic<bool> loopEnded = false;
        std::thread signals([&] {
            const int signal = waitForStopSignal();
            if (loopEnded) return;
            LogInfo("Tessiva stopping on signal " + std::to_string(signal));
            application->awaitOpenTransaction();
            application->requestTermination();
        });
        application->run();
        loopEnded = true;
        // Wakes the signal thread when the application ended on its own.
        ::kill(::getpid(), SIGTERM);
        signals.join();
        inbox->detach();
        application.reset();
    } catch (const std::exception& e) {
        LogError(std::string("Tessiva failed: ") + e.what());
        std::fprintf(stderr, "tessiva: %s\n", e.what());
        status = 1;
    }
    LogInfo("Tessiva stopped");
    return status;
}

}  // namespace tessiva::app
