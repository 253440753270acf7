#pragma once

#include <memory>

#include "app/core/async/AsyncSerialLock.h"
#include "app/core/events/EventBus.h"
#include "app/pipeline/reload/SafariExtensionManager.h"
#include "app/services/protection/ServiceSupervisor.h"
#include "app/services/protection/StatusBarItemController.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/urlfilter/service/URLFilterService.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// The product's global protection switch ("protectionEnabled" in the group suite).
class ProtectionService {
public:
    virtual ~ProtectionService() = default;
    virtual bool isProtectionEnabled() const = 0;
    // Starts the filter machinery when the stored switch is on; always brings URL
    // filtering in line.
    virtual runtime::Task<void> startProtectionIfEnabled() = 0;
    // Stores the switch and switches the machinery; nothing happens for the current value.
    virtual runtime::Task<void> setProtectionEnabled(bool isEnabled) = 0;
};

struct ProtectionServiceDependencies {
    std::shared_ptr<ServiceSupervisor> serviceSupervisor;
    std::shared_ptr<SafariExtensionManager> safariExtensionManager;
    std::shared_ptr<SharedSettingsStorage> sharedSettingsStorage;
    std::shared_ptr<StatusBarItemController> statusBarItemController;
    std::shared_ptr<URLFilterService> urlFilterService;
    std::shared_ptr<EventBus> eventBus;
    runtime::Executor mainExecutor;  // the menu-bar icon's updates
    runtime::Executor poolExecutor;  // the URL-filter synchronisation
};

class ProtectionServiceImpl final : public ProtectionService {
public:
    explicit ProtectionServiceImpl(ProtectionServiceDependencies dependencies);

    bool isProtectionEnabled() const override;
    runtime::Task<void> startProtectionIfEnabled() override;
    runtime::Task<void> setProtectionEnabled(bool isEnabled) override;

    const std::shared_ptr<SharedSettingsStorage>& sharedSettingsStorage() const { return deps_.sharedSettingsStorage; }

private:
    runtime::Task<void> performTransition(bool isEnabled);
    void syncURLFilterLater();

    ProtectionServiceDependencies deps_;
    // Changes of the switch run one after another from read to transition, so the
    // stored switch, the order of the events and the supervisor's state agree.
    AsyncSerialLock transitions_;
};

}  // namespace tessiva::app::services
