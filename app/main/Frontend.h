#pragma once

#include <functional>
#include <memory>

#include "app/core/lifecycle/AppAlert.h"
#include "app/delegate/DelegatePorts.h"
#include "app/services/ports/AppWindows.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/services/settings/FilePanelPresenting.h"
#include "app/storage/settings/TrayChangesDelegate.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

class ServiceLocator;
namespace services {
struct WebUIServices;
}

// What the application shows itself with: GTK when a display opens, else the headless
// shell. Main thread only, except `loop()`.
class Frontend {
public:
    virtual ~Frontend() = default;
    virtual runtime::MainExecutor& loop() = 0;
    virtual std::shared_ptr<DelegateShell> shell() = 0;
    virtual std::shared_ptr<DelegateWindows> windows() = 0;
    virtual std::shared_ptr<services::AppWindows> appWindows() = 0;
    virtual std::shared_ptr<services::StatusBarItemController> statusBar() = 0;
    virtual std::shared_ptr<AppAlertPresenter> alerts() = 0;
    // The file panel to use instead of the default ports' one; none keeps theirs.
    virtual std::shared_ptr<services::FilePanelPresenting> filePanel() = 0;
    virtual bool hasDisplay() const = 0;
    // What the menus' Quit item runs: the delegate's quit from the menu.
    virtual void setQuitFromMenu(std::function<void()> quit) = 0;
    // What runs when the user has closed the last window of the program.
    virtual void setLastWindowClosed(std::function<void()> closed) = 0;
    virtual bool systemIsDark() const = 0;
    // A re-open while windows of the program are visible brings them to the front.
    virtual void presentVisibleWindows() = 0;
    // Once the locator exists, before anything above is asked for.
    virtual void prepare(ServiceLocator& locator) = 0;
    // Once the services exist: the hosts, their controllers and the pages' pushes.
    virtual void attach(services::WebUIServices& services, ServiceLocator& locator) = 0;
    virtual std::shared_ptr<TrayWindow> makeTrayWindowController() = 0;
    // What shows or hides the menu-bar icon when the setting changes; made by the above.
    virtual std::shared_ptr<TrayChangesDelegate> trayChanges() = 0;
    // The system's wake and new-screen notifications, on the main thread.
    virtual void observeWake(std::function<void()> systemDidWake, std::function<void()> screensDidWake) = 0;
    // Before the services go: hosts and windows are released.
    virtual void detach() = 0;
};

}  // namespace tessiva::app
