/*
 * Passes start and stop on to the filters supervisor and remembers in a flag which came last. The
 * public methods wrap their bodies in isolated(), so the flag is read and written only inside the
 * actor.
 */
#include "app/services/protection/ServiceSupervisor.h"

namespace tessiva::app::services {

ServiceSupervisorImpl::ServiceSupervisorImpl(std::shared_ptr<RestartableService> filtersSupervisor)
    : filtersSupervisor_(std::move(filtersSupervisor)) {}

runtime::Task<bool> ServiceSupervisorImpl::isStarted() {
    return isolated<bool>([this]() -> runtime::Task<bool> { co_return isStarted_; });
}

runtime::Task<void> ServiceSupervisorImpl::start() {
    return isolated<void>([this] { return startIsolated(); });
}

runtime::Task<void> ServiceSupervisorImpl::stop() {
    return isolated<void>([this] { return stopIsolated(); });
}

// Neither body awaits, so one start or stop ends before the next begins.
runtime::Task<void> ServiceSupervisorImpl::startIsolated() {
    // Called before the flag is raised, so a start that throws leaves the flag unchanged.
    filtersSupervisor_->start();
    isStarted_ = true;
    co_return;
}

runtime::Task<void> ServiceSupervisorImpl::stopIsolated() {
    isStarted_ = false;
    filtersSupervisor_->stop();
    co_return;
}

}  // namespace tessiva::app::services
