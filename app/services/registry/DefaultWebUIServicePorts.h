#pragma once

#include <memory>

#include "app/core/lifecycle/AppAlert.h"
#include "app/core/lifecycle/AppReset.h"
#include "app/core/updater/AppUpdater.h"
#include "app/locator/ServiceLocator.h"
#include "app/services/registry/WebUIServices.h"
#include "app/support/report/Support.h"
#include "app/support/telemetry/ABTests.h"
#include "app/support/telemetry/TelemetryService.h"

namespace tessiva::app::services {

// What only the application's user-interface shell can give the services. Anything left
// empty is replaced by a form that logs, once, that it cannot act.
struct WebUIShell {
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<StatusBarItemController> statusBarItemController;
    // The reset's restart question; the GTK dialogs when a display is usable.
    std::shared_ptr<AppAlertPresenter> alerts;
    // Registers the update window; this platform's updater shows none.
    std::shared_ptr<OpenWindowRegistry> openWindows;
    // Whether GTK windows and panels can be shown (file panel, diagnostics, blockers' window).
    bool hasDisplay = false;
};

// The ports filled with the real objects, and those objects that start-up drives too.
struct DefaultWebUIServicePorts {
    WebUIServicePorts ports;
    std::shared_ptr<ServiceSupervisorImpl> serviceSupervisor;
    std::shared_ptr<SupportImpl> support;
    std::shared_ptr<app::TelemetryServiceImpl> telemetry;
    std::shared_ptr<ABTests::StorageImpl> abTests;
    std::shared_ptr<AppUpdaterImpl> appUpdater;
    std::shared_ptr<AppResetServiceImpl> appReset;
};

// Builds every port of the web-UI services from the locator's services and the shell.
// Call on the main thread, once per process.
DefaultWebUIServicePorts makeDefaultWebUIServicePorts(ServiceLocator& locator, WebUIShell shell);

}  // namespace tessiva::app::services
