#pragma once

#include <memory>

#include "app/services/common/ServiceReply.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app::services {

// The user's answer on telemetry and the filters the user consented to.
class ConsentServiceImpl final : public ui::ConsentService {
public:
    explicit ConsentServiceImpl(std::shared_ptr<UserSettingsManager> userSettings);

    void updateAllowTelemetry(const ui::BoolValue& request, ReplyCallback<ui::EmptyValue> reply) override;
    void updateConsent(const ui::UserConsent& request, ReplyCallback<ui::EmptyValue> reply) override;

private:
    std::shared_ptr<UserSettingsManager> userSettings_;
};

}  // namespace tessiva::app::services
