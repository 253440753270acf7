/*
 * Assembles a module's host for the controllers: visibility pushes, GTK host, services on its
 * bridge, then the wrapper.
 */
#include "app/webui/factory/gtk/WebAppHostFactory.h"

#include "app/webui/factory/gtk/GtkControlledHost.h"

namespace tessiva::webui {

std::shared_ptr<ControlledHost> makeWebAppHost(ModuleId module, const WebAppHostFactoryEnvironment& environment) {
    GtkHostEnvironment hostEnvironment = environment.host;
    auto visibility = environment.visibility;
    // Overrides the locator set in the visibility part, so these pushes use the same callback
    // services that are attached below.
    visibility.locator = environment.locator;
    hostEnvironment.onVisibilityChange = visibilityPushes(module, std::move(visibility));
    auto host = makeGtkHost(module, hostEnvironment);
    // Must come before the move below, which empties the host.
    registerModule(module, host.bridge, environment.services, *environment.locator);
    return std::make_shared<GtkControlledHost>(std::move(host));
}

WebViewAppsControllerImpl::HostFactory webAppHostFactory(std::shared_ptr<const WebAppHostFactoryEnvironment> environment) {
    // The shared pointer keeps the environment alive with the factory.
    return [environment](ModuleId module) { return makeWebAppHost(module, *environment); };
}

std::function<void(const std::string&)> userRulesWindowClosedPush(const WKWebViewAppLocator& locator) {
    // This service is the one attached to the settings page, not the editor's own.
    return [service = locator.userRulesCallbackService](const std::string&) {
        service->onUserRulesWindowClosed(ui::EmptyValue());
    };
}

}  // namespace tessiva::webui
