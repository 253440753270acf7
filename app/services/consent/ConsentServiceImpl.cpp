/*
 * Stores the user's telemetry answer and consented filters in the shared settings, and replies
 * directly on the calling thread once the setter has returned.
 */
#include "app/services/consent/ConsentServiceImpl.h"

namespace tessiva::app::services {

ConsentServiceImpl::ConsentServiceImpl(std::shared_ptr<UserSettingsManager> userSettings)
    : userSettings_(std::move(userSettings)) {}

void ConsentServiceImpl::updateAllowTelemetry(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) {
    userSettings_->setAllowTelemetry(request.value());
    reply(ui::EmptyValue{});
}

void ConsentServiceImpl::updateConsent(const ui::UserConsent& request, ReplyCallback<ui::EmptyValue> reply) {
    // The request's list is handed over whole, so an empty one clears the stored consent.
    userSettings_->setUserConsent(std::vector<int64_t>(request.filters_ids().begin(), request.filters_ids().end()));
    reply(ui::EmptyValue{});
}

}  // namespace tessiva::app::services
