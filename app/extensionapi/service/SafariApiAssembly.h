#pragma once

#include <memory>

#include "app/extensionapi/service/SafariApiProvider.h"
#include "app/locator/ServiceLocator.h"

namespace tessiva::app::extensionapi {

// What the provider needs beyond the locator's services.
struct SafariApiPorts {
    std::shared_ptr<services::ProtectionService> protectionService;
    std::shared_ptr<SiteReportLinks> support;
    std::shared_ptr<services::TelemetrySender> telemetry;
    // The blockers' preferences window (or its headless stand-in).
    std::shared_ptr<services::ExtensionPreferences> extensionPreferences;
};

// The extension API's provider over the locator's services and its shared connection
// storage, stopped. The application delegate starts it once the login item is
// registered and stops it when the application quits.
std::shared_ptr<SafariApiProvider> makeSafariApiProvider(ServiceLocator& locator, SafariApiPorts ports,
                                                         SafariApiProvider::Environment environment = {});

}  // namespace tessiva::app::extensionapi
