/*
 * Compares old and new setting values and passes real differences on to the tray, the filter
 * update service, the logger, the extension, the appearance and the Mail update request. Theme
 * changes come in only through their own method; handleSettingsUpdate does not look at the theme.
 * The appearance and the tray can be replaced while the program runs and are guarded by lock_,
 * whereas services_ is set in the constructor and read without it.
 */
#include "app/core/settings/AppSettingUpdateHandler.h"

#include "shared/logger/LogLevelObservation.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

void AppSettingUpdateHandlerImpl::handleThemeUpdates(Theme previous, int64_t newValue) {
    // Stored numbers other than 1 and 2 mean "follow the system".
    const Theme next = themeFromRaw(newValue).value_or(Theme::system);
    if (next == previous) return;
    if (services_.safariPopupApi) services_.safariPopupApi->setTheme(newValue);
    std::shared_ptr<ApplicationAppearance> appearance;
    {
        // Copying the pointer keeps the appearance alive during the call below and releases the
        // lock first, so code reached from there can call setAppearance without blocking on this
        // mutex.
        std::lock_guard guard(lock_);
        appearance = appearance_;
    }
    if (appearance) applyAppearance(next, *appearance);
}

void AppSettingUpdateHandlerImpl::handleDebugLoggingUpdates(bool previous, bool newValue) {
    if (previous == newValue) return;
    const LogLevel old = previous ? LogLevel::debug : LogLevel::info;
    const LogLevel next = newValue ? LogLevel::debug : LogLevel::info;
    setObservedLogLevel(next);
    if (services_.safariPopupApi) services_.safariPopupApi->setLogLevel(newValue ? 1 : 2);
    LogInfo("LogLevel changed from " + std::string(description(old)) + " to " + std::string(description(next)));
}

void AppSettingUpdateHandlerImpl::handleSettingsUpdate(const AppSettings& previous, const AppSettings& next) {
    if (previous == next) return;
    if (previous.showInMenuBar != next.showInMenuBar) {
        // The setting says "show" and the tray takes "hidden", hence the negation. The returned
        // shared pointer keeps the tray alive for the call.
        if (const auto tray = trayChangesDelegate()) tray->setTrayIconHidden(!next.showInMenuBar);
    }
    // Each flag re-applies the mode on its own: a change of both does it twice.
    if (previous.autoFiltersUpdate != next.autoFiltersUpdate && services_.updateService)
        reapplyFiltersUpdateMode(*services_.updateService);
    if (previous.realTimeFiltersUpdate != next.realTimeFiltersUpdate && services_.updateService)
        reapplyFiltersUpdateMode(*services_.updateService);
    if (previous.debugLogging != next.debugLogging) handleDebugLoggingUpdates(previous.debugLogging, next.debugLogging);
    if (previous.mailProtection != next.mailProtection && services_.requestMailUpdate) services_.requestMailUpdate();
}

void AppSettingUpdateHandlerImpl::setAppearance(std::shared_ptr<ApplicationAppearance> appearance) {
    std::lock_guard guard(lock_);
    appearance_ = std::move(appearance);
}

void AppSettingUpdateHandlerImpl::setTrayChangesDelegate(const std::shared_ptr<TrayChangesDelegate>& delegate) {
    std::lock_guard guard(lock_);
    // A null delegate clears the tray; trayChangesDelegate then returns null, just as it does for
    // a destroyed one.
    tray_ = delegate;
}

std::shared_ptr<TrayChangesDelegate> AppSettingUpdateHandlerImpl::trayChangesDelegate() const {
    std::lock_guard guard(lock_);
    return tray_.lock();
}

}  // namespace tessiva::app
