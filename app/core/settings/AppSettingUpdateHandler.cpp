#include "app/core/settings/AppSettingUpdateHandler.h"

#include "shared/logger/Logger.h"

namespace tessiva::app {

void AppSettingUpdateHandlerImpl::handleThemeUpdates(Theme previous, int64_t newValue) {
    // Stored numbers other than 1 and 2 mean "follow the system".
    const Theme next = themeFromRaw(newValue).value_or(Theme::system);
    if (next == previous) return;
    if (appearance_) applyAppearance(next, *appearance_);
}

void AppSettingUpdateHandlerImpl::handleDebugLoggingUpdates(bool previous, bool newValue) {
    if (previous == newValue) return;
    auto& logger = Logger::shared();
    const LogLevel old = logger.logLevel();
    const LogLevel next = newValue ? LogLevel::debug : LogLevel::info;
    logger.setLogLevel(next);
    LogInfo("LogLevel changed from " + std::string(description(old)) + " to " + std::string(description(next)));
}

}  // namespace tessiva::app
