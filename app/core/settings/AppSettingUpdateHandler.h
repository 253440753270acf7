#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/core/info/ApplicationId.h"
#include "app/core/settings/SafariPopupApi.h"
#include "app/storage/settings/UserSettingsService.h"

namespace tessiva::app {

// Applies a changed setting to the running program and the extension: the menu-bar
// icon, the filter update schedule, the log level, the theme, the Mail ruleset.
class AppSettingUpdateHandlerImpl final : public AppSettingUpdateHandler {
public:
    struct Services {
        std::shared_ptr<SafariPopupApi> safariPopupApi;
        std::shared_ptr<FiltersPeriodicalUpdates> updateService;
        std::function<void()> requestMailUpdate;
    };

    explicit AppSettingUpdateHandlerImpl(std::shared_ptr<ApplicationAppearance> appearance = nullptr,
                                         Services services = {})
        : appearance_(std::move(appearance)), services_(std::move(services)) {}

    void handleThemeUpdates(Theme previous, int64_t newValue) override;
    // Logs "LogLevel changed from info to debug" and sets the shared logger's level.
    void handleDebugLoggingUpdates(bool previous, bool newValue) override;
    void handleSettingsUpdate(const AppSettings& previous, const AppSettings& next) override;

    // What the theme is applied to; the program sets it once its windows exist.
    void setAppearance(std::shared_ptr<ApplicationAppearance> appearance);

    // Held weakly: the tray window controller owns itself.
    void setTrayChangesDelegate(const std::shared_ptr<TrayChangesDelegate>& delegate);
    std::shared_ptr<TrayChangesDelegate> trayChangesDelegate() const override;

private:
    std::shared_ptr<ApplicationAppearance> appearance_;
    Services services_;
    mutable std::mutex lock_;
    std::weak_ptr<TrayChangesDelegate> tray_;
};

}  // namespace tessiva::app
