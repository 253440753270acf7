#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/urlfilter/service/URLFilterService.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

inline constexpr const char* kExperimentalSystemWideProtectionKey = "experimentalSystemWideProtectionEnabled";

// Whether the experimental system-wide protection is switched on: the user's stored
// choice, else on for pre-release channels, else on when the filter is installed or
// wanted. Computed on every read; the store never writes the choice.
class SWPExperimentalFlagStore {
public:
    SWPExperimentalFlagStore(std::shared_ptr<platform::UserDefaults> userDefaults,
                             std::shared_ptr<URLFilterInstalledStateProvider> installedState,
                             std::function<bool()> userIntentProvider, std::string channel = "release");

    bool isEnabled() const;
    // The stored Boolean; any other stored kind counts as none.
    std::optional<bool> storedFlag() const;

private:
    std::shared_ptr<platform::UserDefaults> userDefaults_;
    std::shared_ptr<URLFilterInstalledStateProvider> installedState_;
    std::function<bool()> userIntentProvider_;
    std::string channel_;
};

}  // namespace tessiva::app
