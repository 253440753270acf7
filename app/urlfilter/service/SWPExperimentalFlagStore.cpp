/*
 * Decides whether experimental system-wide protection is on by asking its sources in order of
 * rank: the stored choice, the release channel, then the installed state or the user's intent.
 */
#include "app/urlfilter/service/SWPExperimentalFlagStore.h"

namespace tessiva::app {

SWPExperimentalFlagStore::SWPExperimentalFlagStore(std::shared_ptr<platform::UserDefaults> userDefaults,
                                                   std::shared_ptr<URLFilterInstalledStateProvider> installedState,
                                                   std::function<bool()> userIntentProvider, std::string channel)
    : userDefaults_(std::move(userDefaults)),
      installedState_(std::move(installedState)),
      userIntentProvider_(std::move(userIntentProvider)),
      channel_(std::move(channel)) {}

std::optional<bool> SWPExperimentalFlagStore::storedFlag() const {
    auto value = userDefaults_->object(kExperimentalSystemWideProtectionKey);
    if (!value) return std::nullopt;
    // A value of another kind yields a null pointer and is treated as no choice.
    if (const bool* flag = value->get<bool>()) return *flag;
    return std::nullopt;
}

bool SWPExperimentalFlagStore::isEnabled() const {
    const auto stored = storedFlag();
    // Both are read on every call, whether or not they decide it.
    const bool installed = installedState_->isInstalled();
    const bool intent = userIntentProvider_();
    // A stored false wins even on a beta channel with the filter installed, so a user can always
    // opt out.
    if (stored) return *stored;
    if (channel_ == "beta" || channel_ == "nightly") return true;
    return installed || intent;
}

}  // namespace tessiva::app
