#pragma once

#include "app/urlfilter/service/URLFilterService.h"

namespace tessiva::app {

// The service on systems without a URL-filter manager: what may fail reports
// unsupportedPlatform, the rest does nothing. No log, no storage.
class URLFilterServiceNoOp final : public URLFilterService {
public:
    bool isInstalled() const override { return false; }
    runtime::Task<void> refreshInstalledState() override;
    runtime::Task<void> start() override;
    runtime::Task<void> removeConfiguration() override;
    runtime::Task<void> setEnabledByUser(bool enabled) override;
    runtime::Task<void> syncWithProtectionSwitch() override;
    runtime::Task<void> restoreIntentIfNeeded() override;
    runtime::Task<void> setProtectionLevel(URLFilterProtectionLevel level) override;
    runtime::Task<URLFilterState> getState() override;
    runtime::Task<void> resetCache() override;
};

}  // namespace tessiva::app
