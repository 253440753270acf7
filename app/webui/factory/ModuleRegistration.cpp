/*
 * Decides for each web application which services its page may call, which of their methods, and
 * which callback services push to it, and applies this to the page's bridge. One function returns
 * the choice as data and the other carries it out: services first, then callback services, then
 * restrictions. The service name ties the steps together, as it is used for the lookup, the
 * registration and the restriction alike.
 */
#include "app/webui/factory/ModuleRegistration.h"

#include <fmt/format.h>

#include "shared/logger/Logger.h"

namespace tessiva::webui {

// The result holds its own shared pointers to the callback services. A value outside the cases
// gives an empty registration, with nothing to call and nothing to hear.
ModuleRegistration registrationFor(ModuleId module, const WKWebViewAppLocator& l) {
    switch (module) {
        case ModuleId::tray:
            // Only InternalService is named in the restrictions, so the tray may call one method
            // of it and the other nine services whole.
            return {{"ThemeService", "TraySettingsService", "SafariExtensionsService", "AdvancedBlockingService",
                     "AppUpdateService", "TelemetryService", "InternalService", "SystemService", "ConsentService",
                     "FiltersService"},
                    {{"InternalService", {"OpenSettingsWindow"}}},
                    {l.trayCallbackService}};
        case ModuleId::settings:
            return {{"ThemeService", "SafariExtensionsService", "AdvancedBlockingService", "AppUpdateService",
                     "SettingsService", "FiltersService", "AppInfoService", "UserRulesService", "InternalService",
                     "SystemService", "ConsentService", "TelemetryService"},
                    {{"InternalService", {"OpenUserRulesWindow", "ShowInFinder", "reportAnIssue", "OpenDiagnosticsWindow"}}},
                    {l.settingsCallbackService, l.userRulesCallbackService, l.filtersCallbackService}};
        case ModuleId::onboarding:
            // The empty set allows no method of InternalService. Removing the entry would do the
            // opposite and open the service whole.
            return {{"ThemeService", "OnboardingService", "ConsentService", "SafariExtensionsService", "FiltersService",
                     "AppUpdateService", "TelemetryService", "InternalService"},
                    {{"InternalService", {}}},
                    {l.onboardingCallbackService}};
        // The editor has callback services of its own, since the plain ones are attached to the
        // settings page and each pushes to one page.
        case ModuleId::userrules:
            // The settings service only for its file panel: the editor imports and exports
            // through paths the user picked, which are the only ones an export may write.
            return {{"ThemeService", "UserRulesService", "InternalService", "TelemetryService", "SettingsService"},
                    {{"InternalService", {"CloseUserRulesWindow", "GetSystemLanguage", "reportAnIssue"}},
                     {"SettingsService",
                      {"SelectFile", "GetUserActionLastDirectory", "UpdateUserActionLastDirectory"}}},
                    {l.userRulesEditorCallbackService, l.settingsEditorCallbackService}};
    }
    return {};
}

void registerModule(ModuleId module, const std::shared_ptr<WKWebViewBridge>& bridge, const ServiceProvider& provider,
                    const WKWebViewAppLocator& locator) {
    auto registration = registrationFor(module, locator);
    for (const auto& name : registration.services) {
        // An empty provider counts as one that has no services: each name is logged and skipped,
        // while the callback services are still attached.
        auto service = provider ? provider(name) : nullptr;
        if (!service) {
            // The page is refused this service ("no-service") rather than the whole host.
            LogError(fmt::format("No implementation of {} for module={}", name, rawValue(module)));
            continue;
        }
        bridge->registerService(std::move(service), name);
    }
    for (const auto& callbacks : registration.callbackServices) callbacks->attach(bridge);
    // Bound by non-const reference so that the sets can be moved out; the registration is local
    // and not read again. Restrictions are also set for a service that was skipped above.
    for (auto& [service, methods] : registration.restrictedMethods)
        bridge->setRestrictedMethods(std::move(methods), service);
}

}  // namespace tessiva::webui
