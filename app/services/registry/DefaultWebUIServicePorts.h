#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

// Where the backend services live, and the secret the backend proves its answers with.
struct BackendPlaces {
    std::function<std::optional<std::string>()> backendBaseURL;
    std::function<std::optional<std::string>()> reportsBaseURL;
    std::function<std::optional<std::string>()> telemetryBaseURL;
    std::function<std::string()> requestKeySecret;

    // The process's endpoints and the configured secret.
    static BackendPlaces process();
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
DefaultWebUIServicePorts makeDefaultWebUIServicePorts(ServiceLocator& locator, WebUIShell shell,
                                                      BackendPlaces places = BackendPlaces::process());

}  // namespace tessiva::app::services
