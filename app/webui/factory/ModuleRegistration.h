#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/webui/coordinator/WKWebViewAppLocator.h"
#include "app/webui/host/core/HostModules.h"
#include "app/webui/rpc/ServiceHandler.h"
#include "app/webui/rpc/WKWebViewBridge.h"

namespace tessiva::webui {

// The one implementation object of a service by its name (every page that registers the
// service shares it); null when the application has none.
using ServiceProvider = std::function<std::shared_ptr<WKWebViewServiceHandler>(std::string_view service)>;

// What one web application may call and hear.
struct ModuleRegistration {
    std::vector<std::string> services;  // in registration order
    std::set<std::string, std::less<>> internalServiceMethods;  // the only "InternalService" methods allowed
    std::vector<std::shared_ptr<WebViewCallbackBridge>> callbackServices;  // in attachment order
};
ModuleRegistration registrationFor(ModuleId module, const WKWebViewAppLocator& locator);

// Registers the module's services on its bridge, attaches its callback services (each
// then pushes to this page only) and restricts "InternalService" to the module's subset.
void registerModule(ModuleId module, const std::shared_ptr<WKWebViewBridge>& bridge, const ServiceProvider& provider,
                    const WKWebViewAppLocator& locator);

}  // namespace tessiva::webui
