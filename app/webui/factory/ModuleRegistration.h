#pragma once

#include <functional>
#include <map>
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
    // Per service, the only methods allowed; a service not named here is open whole.
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> restrictedMethods;
    std::vector<std::shared_ptr<WebViewCallbackBridge>> callbackServices;  // in attachment order
};
ModuleRegistration registrationFor(ModuleId module, const WKWebViewAppLocator& locator);

// Registers the module's services on its bridge, attaches its callback services (each
// then pushes to this page only) and restricts services to the module's method subsets.
void registerModule(ModuleId module, const std::shared_ptr<WKWebViewBridge>& bridge, const ServiceProvider& provider,
                    const WKWebViewAppLocator& locator);

}  // namespace tessiva::webui
