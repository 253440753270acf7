#pragma once

#include <memory>

#include "app/pipeline/health/LoginItemManager.h"
#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "app/pipeline/state/BlockerStateService.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/storage/settings/UserSettingsService.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app {

class HealthCheckAttentionProvider {
public:
    virtual ~HealthCheckAttentionProvider() = default;
    // Whether protection needs the user's attention; never fails.
    virtual runtime::Task<bool> needsAttention() = 0;
    // True when the helper's login item is not enabled.
    virtual bool loginItemStatus() = 0;
};

// Looks, in a fixed order, at the blockers' enabled state, the login item, the blocker
// states, the age of the last filters update and the enabled filters; the first check
// that decides ends the answer.
class HealthCheckAttentionProviderImpl final : public HealthCheckAttentionProvider {
public:
    static constexpr double kNoUpdatesAgeSeconds = 604800;  // 7 days
    static constexpr const char* kNoUpdatesCard = "noUpdates";
    static constexpr const char* kAdBlockingDisabledCard = "adBlockingDisabled";
    static constexpr const char* kAnnoyanceBlockingDisabledCard = "annoyanceBlockingDisabled";

    HealthCheckAttentionProviderImpl(std::shared_ptr<SafariExtensionStatusManager> safariExtensionStatusManager,
                                     std::shared_ptr<SafariExtensionStateService> safariExtensionStateService,
                                     std::shared_ptr<LoginItemManager> loginItemManager,
                                     std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
                                     std::shared_ptr<FiltersSupervisor> filtersSupervisor,
                                     std::shared_ptr<runtime::Clock> clock = runtime::Clock::system());

    runtime::Task<bool> needsAttention() override;
    bool loginItemStatus() override;

private:
    std::shared_ptr<SafariExtensionStatusManager> statusManager_;
    std::shared_ptr<SafariExtensionStateService> stateService_;
    std::shared_ptr<LoginItemManager> loginItemManager_;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService_;
    std::shared_ptr<FiltersSupervisor> filtersSupervisor_;
    std::shared_ptr<runtime::Clock> clock_;
};

}  // namespace tessiva::app
