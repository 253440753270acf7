#pragma once

#include <functional>
#include <memory>

namespace tessiva::app {

class AppLifecycleService;
class AppResetService;
class AppUpdater;
class EventBus;
class FiltersSupervisor;
class HealthCheckAttentionProvider;
class MailFiltersUpdater;
class SafariExtensionManager;
class SafariExtensionStateService;
class SafariExtensionStatusManager;
class StatisticsService;
class SystemInfoManager;
class UrlSchemesProcessor;
class UserSettingsManager;
class UserSettingsServiceImpl;
class WebViewAppsController;

// Objects the locator does not build receive their services by injection: each
// declares what it needs by deriving from the matching XxxDependent, and asks the
// locator to inject it from its own constructor.
class ServiceDependent {
public:
    virtual ~ServiceDependent() = default;
};

#define TESSIVA_DEPENDENT(Name, Type, property)                                   \
    class Name : public virtual ServiceDependent {                                \
    public:                                                                       \
        std::shared_ptr<Type> property;                                           \
    };

TESSIVA_DEPENDENT(EventBusDependent, EventBus, eventBus)
TESSIVA_DEPENDENT(AppUpdaterDependent, AppUpdater, appUpdater)
TESSIVA_DEPENDENT(AppResetServiceDependent, AppResetService, appResetService)
TESSIVA_DEPENDENT(FiltersSupervisorDependent, FiltersSupervisor, filtersSupervisor)
TESSIVA_DEPENDENT(MailFiltersUpdaterDependent, MailFiltersUpdater, mailFiltersUpdater)
TESSIVA_DEPENDENT(SystemInfoManagerDependent, SystemInfoManager, systemInfoManager)
TESSIVA_DEPENDENT(StatisticsServiceDependent, StatisticsService, statisticsService)
TESSIVA_DEPENDENT(AppLifecycleServiceDependent, AppLifecycleService, appLifecycleService)
TESSIVA_DEPENDENT(UserSettingsManagerDependent, UserSettingsManager, userSettingsManager)
TESSIVA_DEPENDENT(UserSettingsServiceDependent, UserSettingsServiceImpl, userSettingsService)
TESSIVA_DEPENDENT(SafariExtensionStateServiceDependent, SafariExtensionStateService, safariExtensionStateService)
TESSIVA_DEPENDENT(SafariExtensionStatusManagerDependent, SafariExtensionStatusManager, safariExtensionStatusManager)
TESSIVA_DEPENDENT(SafariExtensionManagerDependent, SafariExtensionManager, safariExtensionManager)
TESSIVA_DEPENDENT(HealthCheckAttentionProviderDependent, HealthCheckAttentionProvider, healthCheckAttentionProvider)

#undef TESSIVA_DEPENDENT

// The URL-schemes processor is never built by injection: the receiver gets a closure
// that builds it on first call.
class UrlSchemesProcessorDependent : public virtual ServiceDependent {
public:
    std::function<std::shared_ptr<UrlSchemesProcessor>()> urlSchemesProcessorInjector;
    std::shared_ptr<UrlSchemesProcessor> urlSchemesProcessor() const {
        return urlSchemesProcessorInjector ? urlSchemesProcessorInjector() : nullptr;
    }
};

// Copied as the locator holds it at the moment of injection (possibly still empty).
class WebViewAppsControllerDependent : public virtual ServiceDependent {
public:
    std::shared_ptr<WebViewAppsController> webViewAppsController;
};

}  // namespace tessiva::app
