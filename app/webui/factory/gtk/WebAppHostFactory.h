#pragma once

#include <memory>

#include "app/webui/controllers/WebViewAppsControllerImpl.h"
#include "app/webui/factory/ModuleRegistration.h"
#include "app/webui/factory/VisibilityPushes.h"
#include "app/webui/host/gtk/GtkHostFactory.h"

namespace tessiva::webui {

// What the application hands the host factory once, at start-up.
struct WebAppHostFactoryEnvironment {
    GtkHostEnvironment host;  // its onVisibilityChange is set per module
    ServiceProvider services;
    VisibilityPushDependencies visibility;
    const WKWebViewAppLocator* locator = &WKWebViewAppLocator::shared();
};

// A complete host for a module: window, web view and bridge, the module's services and
// callback services, its "InternalService" subset, its visibility pushes and the time-out
// monitor on its bridge.
std::shared_ptr<ControlledHost> makeWebAppHost(ModuleId module, const WebAppHostFactoryEnvironment& environment);

// The controller's host factory over that environment.
WebViewAppsControllerImpl::HostFactory webAppHostFactory(std::shared_ptr<const WebAppHostFactoryEnvironment> environment);

// Tells the settings page that the user-rules editor window has closed.
std::function<void(const std::string&)> userRulesWindowClosedPush(const WKWebViewAppLocator& locator);

}  // namespace tessiva::webui
