/*
 * Gathers the services that answer the web pages and the outside parts they depend on. A caller
 * fills WebUIServicePorts and passes it with a ServiceLocator to makeWebUIServices, then keeps the
 * returned WebUIServices and looks a service up by name when a page calls it. Both structs hold
 * their parts through shared pointers, so copying either one shares the same objects instead of
 * making new ones.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/locator/ServiceLocator.h"
#include "app/services/about/AppInfoServices.h"
#include "app/services/advanced/AdvancedBlockingServiceImpl.h"
#include "app/services/consent/ConsentServiceImpl.h"
#include "app/services/consent/TelemetryServiceImpl.h"
#include "app/services/filters/FiltersServiceImpl.h"
#include "app/services/internal/InternalServiceImpl.h"
#include "app/services/protection/AppMetadata.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/safari/SafariExtensionsServiceImpl.h"
#include "app/services/settings/SettingsServiceImpl.h"
#include "app/services/theme/ThemeServices.h"
#include "app/services/tray/TraySettingsServiceImpl.h"
#include "app/services/userrules/UserRulesServiceImpl.h"

namespace tessiva::app::services {

// What the services need from parts the locator does not build.
struct WebUIServicePorts {
    std::shared_ptr<AppWindows> windows;
    std::shared_ptr<StatusBarItemController> statusBarItemController;
    std::shared_ptr<SupportReports> support;
    std::shared_ptr<ImportExportService> importExportService;
    std::shared_ptr<TelemetrySender> telemetrySender;
    std::shared_ptr<ABTestsStorage> abTestsStorage;
    std::shared_ptr<AppUpdater> appUpdater;
    std::shared_ptr<URLFilterService> urlFilterService;
    // Calling this yields a task, not a state: the task has to be awaited or run to its end before
    // there is a value to read.
    std::function<runtime::Task<URLFilterUIState>()> urlFilterUIState;
    // Getter and setter of one flag, to be filled as a pair. Calling an empty std::function throws
    // std::bad_function_call, so a caller without this feature gives stubs.
    std::function<bool()> experimentalSystemWideProtection;
    std::function<void(bool)> setExperimentalSystemWideProtection;
    std::shared_ptr<SettingsReset> appReset;
    std::shared_ptr<FilePanelPresenting> filePanelPresenter;
    std::shared_ptr<ExtensionPreferences> extensionPreferences;
    std::shared_ptr<platform::Workspace> workspace;
    std::shared_ptr<DiagnosticsWindowPresenting> diagnostics;
    std::function<std::string(const std::string&)> localized;
    std::function<bool()> systemIsDark;
    // The one member that starts with a usable value; the pointers start null and the functions
    // empty until the caller sets them.
    std::string channelName = "release";
    // The supervisor the reset stops as well; a new one when empty.
    std::shared_ptr<ServiceSupervisorImpl> serviceSupervisor;
};

// The fourteen services, the protection switch and its supervisor, made once.
struct WebUIServices {
    std::shared_ptr<ServiceSupervisorImpl> serviceSupervisor;
    std::shared_ptr<ProtectionServiceImpl> protectionService;
    std::shared_ptr<AppMetadataImpl> appMetadata;
    std::shared_ptr<FiltersServiceImpl> filters;
    std::shared_ptr<AdvancedBlockingServiceImpl> advancedBlocking;
    std::shared_ptr<SettingsServiceImpl> settings;
    std::shared_ptr<UserRulesServiceImpl> userRules;
    std::shared_ptr<SafariExtensionsServiceImpl> safariExtensions;
    std::shared_ptr<InternalServiceImpl> internal;
    std::shared_ptr<TraySettingsServiceImpl> traySettings;
    std::shared_ptr<OnboardingServiceImpl> onboarding;
    std::shared_ptr<ThemeServiceImpl> theme;
    std::shared_ptr<SystemServiceImpl> system;
    std::shared_ptr<TelemetryServiceImpl> telemetry;
    std::shared_ptr<ConsentServiceImpl> consent;
    std::shared_ptr<AppInfoServiceImpl> appInfo;
    std::shared_ptr<AppUpdateServiceImpl> appUpdate;

    // The service registered under `name` ("FiltersService", …), or nothing.
    std::shared_ptr<webui::WebViewBridge> byName(std::string_view name) const;
};

// The ports are taken by value, so a caller may pass a copy and go on reading its own, which still
// points to the same objects.
WebUIServices makeWebUIServices(ServiceLocator& locator, WebUIServicePorts ports);

}  // namespace tessiva::app::services
