/*
 * Wires the extension API together: it gathers the service's dependencies from the locator and
 * from the caller's ports, builds the service over them and hands it to a provider that shares the
 * locator's connection storage. The ports are taken by value and moved out, so the caller keeps
 * its own copies only if it passed copies.
 */
#include "app/extensionapi/service/SafariApiAssembly.h"

namespace tessiva::app::extensionapi {

std::shared_ptr<SafariApiProvider> makeSafariApiProvider(ServiceLocator& locator, SafariApiPorts ports,
                                                         SafariApiProvider::Environment environment) {
    MainAppApiDependencies deps;
    deps.supportService = std::move(ports.support);
    deps.filtersSupervisor = locator.filtersSupervisor();
    deps.protectionService = std::move(ports.protectionService);
    deps.safariExtensionStatusManager = locator.safariExtensionStatusManager();
    deps.urlFilteringChecker = locator.urlFilteringChecker();
    deps.userSettings = locator.userSettingsManager();
    deps.telemetry = std::move(ports.telemetry);
    deps.healthCheckAttentionProvider = locator.healthCheckAttentionProvider();
    deps.extensionPreferences = std::move(ports.extensionPreferences);
    deps.eventBus = locator.eventBus();
    deps.clock = locator.environment().clock;
    // A clock chosen by the caller stays; otherwise the provider runs on the same clock as the
    // service.
    if (!environment.clock) environment.clock = locator.environment().clock;
    auto service = std::make_shared<MainAppApiService>(std::move(deps));
    return SafariApiProvider::create(locator.xpcConnectionStorage(), std::move(service), std::move(environment));
}

}  // namespace tessiva::app::extensionapi
