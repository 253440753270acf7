#pragma once

#include <memory>

#include "app/core/async/RestartableService.h"
#include "app/core/lifecycle/AppReset.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app::services {

// The one place the filter machinery is started and stopped when protection changes.
// The application reset stops it through its stopping side.
class ServiceSupervisor : public ServiceSupervisorStopping {
public:
    virtual runtime::Task<bool> isStarted() = 0;
    virtual runtime::Task<void> start() = 0;
};

// Start and stop run one at a time and neither looks at the flag: the protection
// switch decides when to call them.
class ServiceSupervisorImpl final : public ServiceSupervisor, private runtime::Actor {
public:
    explicit ServiceSupervisorImpl(std::shared_ptr<RestartableService> filtersSupervisor);

    runtime::Task<bool> isStarted() override;
    runtime::Task<void> start() override;
    runtime::Task<void> stop() override;

private:
    runtime::Task<void> startIsolated();
    runtime::Task<void> stopIsolated();

    std::shared_ptr<RestartableService> filtersSupervisor_;
    bool isStarted_ = false;
};

}  // namespace tessiva::app::services
