#pragma once

#include "app/urlfilter/levels/URLFilterProtectionLevel.h"
#include "app/urlfilter/service/URLFilterState.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// Whether the product's URL-filter configuration is installed in the system.
class URLFilterInstalledStateProvider {
public:
    virtual ~URLFilterInstalledStateProvider() = default;
    // Answers at once, from any thread, without waiting for the service.
    virtual bool isInstalled() const = 0;
    // Brings isInstalled up to date when the service has not built a state yet.
    virtual runtime::Task<void> refreshInstalledState() = 0;
};

// The main application's only owner of the system URL-filter configuration. Errors are
// URLFilterServiceError values or the system manager's errors passed on unchanged.
class URLFilterService : public URLFilterInstalledStateProvider {
public:
    virtual runtime::Task<void> start() = 0;
    virtual runtime::Task<void> removeConfiguration() = 0;
    virtual runtime::Task<void> setEnabledByUser(bool enabled) = 0;
    virtual runtime::Task<void> syncWithProtectionSwitch() = 0;
    virtual runtime::Task<void> restoreIntentIfNeeded() = 0;
    virtual runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel level) = 0;
    virtual runtime::Task<URLFilterState> getState() = 0;
    virtual runtime::Task<void> resetCache() = 0;
};

}  // namespace tessiva::app
