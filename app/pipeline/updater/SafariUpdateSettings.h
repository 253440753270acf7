#pragma once

#include <memory>

#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app {

// The two settings a Safari update reads, fresh on every run.
class SafariUpdateSettings {
public:
    virtual ~SafariUpdateSettings() = default;
    // The user's switch for language-specific filters.
    virtual bool languageSpecific() const = 0;
    // The shared switch for advanced rules.
    virtual bool advancedRules() const = 0;
};

class SafariUpdateSettingsImpl final : public SafariUpdateSettings {
public:
    SafariUpdateSettingsImpl(std::shared_ptr<UserSettingsProtocol> userSettings,
                             std::shared_ptr<SharedSettingsStorage> sharedSettings)
        : userSettings_(std::move(userSettings)), sharedSettings_(std::move(sharedSettings)) {}

    bool languageSpecific() const override { return userSettings_->languageSpecific(); }
    bool advancedRules() const override { return sharedSettings_->advancedRules(); }

private:
    std::shared_ptr<UserSettingsProtocol> userSettings_;
    std::shared_ptr<SharedSettingsStorage> sharedSettings_;
};

}  // namespace tessiva::app
