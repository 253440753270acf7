#pragma once

#include <memory>

#include "app/core/info/ApplicationId.h"
#include "app/storage/settings/UserSettingsService.h"

namespace tessiva::app {

// Applies a changed setting to the running program: the log level for debug logging,
// the appearance for the theme (when the program shows an interface).
class AppSettingUpdateHandlerImpl final : public AppSettingUpdateHandler {
public:
    explicit AppSettingUpdateHandlerImpl(std::shared_ptr<ApplicationAppearance> appearance = nullptr)
        : appearance_(std::move(appearance)) {}

    void handleThemeUpdates(Theme previous, int64_t newValue) override;
    // Logs "LogLevel changed from info to debug" and sets the shared logger's level.
    void handleDebugLoggingUpdates(bool previous, bool newValue) override;

private:
    std::shared_ptr<ApplicationAppearance> appearance_;
};

}  // namespace tessiva::app
