#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/bundle/Bundle.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

class WatchdogManager {
public:
    virtual ~WatchdogManager() = default;
    virtual void startWatchdog() = 0;
};

// Starts the bundle's "watchdog" with the bundle path and this process's id; the
// watchdog starts the main program again once this process has ended.
class WatchdogManagerImpl final : public WatchdogManager {
public:
    explicit WatchdogManagerImpl(const platform::Bundle& bundle = platform::Bundle::main()) : bundle_(bundle) {}
    void startWatchdog() override;

private:
    const platform::Bundle& bundle_;
};

// Ends the application on the main actor (the application delegate decides).
class ApplicationTerminator {
public:
    virtual ~ApplicationTerminator() = default;
    virtual void terminateApplication() = 0;
};

class AppLifecycleService {
public:
    virtual ~AppLifecycleService() = default;
    virtual void restart() = 0;
    virtual void quit() = 0;
};

class AppLifecycleServiceImpl final : public AppLifecycleService {
public:
    AppLifecycleServiceImpl(std::shared_ptr<WatchdogManager> watchdog, std::shared_ptr<ApplicationTerminator> terminator,
                            runtime::Executor mainExecutor);

    // Starts the watchdog, then asks for termination on the main actor and returns at
    // once. Without a watchdog the restart ends as a quit.
    void restart() override;
    void quit() override;

private:
    std::shared_ptr<WatchdogManager> watchdog_;
    std::shared_ptr<ApplicationTerminator> terminator_;
    runtime::Executor mainExecutor_;
};

}  // namespace tessiva::app
