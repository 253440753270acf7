#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/core/events/EventBus.h"
#include "app/core/updater/UpdaterController.h"

namespace tessiva::app {

// The application's register of open windows: while one is registered the application
// is a regular, active application; with none it returns to the menu bar.
class OpenWindowRegistry {
public:
    virtual ~OpenWindowRegistry() = default;
    virtual void windowWillBeVisible(const void* window) = 0;
    virtual void removeWindow(const void* window) = 0;
};

class AppUpdater {
public:
    virtual ~AppUpdater() = default;
    // Display version of the last update found; empty until one is found.
    virtual std::string availableVersion() const = 0;
    virtual std::shared_ptr<UpdaterController> updaterController() const = 0;
};

// Owns the updater controller, remembers the last version found and posts
// "AppVersionStatusResolved" for each check's outcome.
class AppUpdaterImpl final : public AppUpdater, public std::enable_shared_from_this<AppUpdaterImpl> {
public:
    using ControllerFactory = std::function<std::shared_ptr<UpdaterController>(UpdaterControllerImpl::Callbacks)>;

    // The controller's callbacks hold the updater weakly. Automatic checks are switched on.
    static std::shared_ptr<AppUpdaterImpl> make(std::shared_ptr<EventBus> eventBus,
                                                std::shared_ptr<OpenWindowRegistry> windows,
                                                const ControllerFactory& makeController);

    std::string availableVersion() const override;
    std::shared_ptr<UpdaterController> updaterController() const override { return updaterController_; }

    void onFoundUpdate(const std::string& version);
    void onDidntFindUpdate();
    void onCancelUpdate();
    void willShowUpdate();

private:
    AppUpdaterImpl(std::shared_ptr<EventBus> eventBus, std::shared_ptr<OpenWindowRegistry> windows)
        : eventBus_(std::move(eventBus)), windows_(std::move(windows)) {}

    std::shared_ptr<EventBus> eventBus_;
    std::shared_ptr<OpenWindowRegistry> windows_;
    std::shared_ptr<UpdaterController> updaterController_;
    mutable std::mutex mutex_;
    std::string availableVersion_;
};

}  // namespace tessiva::app
