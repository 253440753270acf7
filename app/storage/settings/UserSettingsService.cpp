#include "app/storage/settings/UserSettingsService.h"

#include <limits>

namespace tessiva::app {

QuitOption quitOptionFromStored(int64_t stored) {
    if (stored == 1) return QuitOption::quit;
    if (stored == 2) return QuitOption::keepRunning;
    return QuitOption::ask;
}

Theme themeFromStored(int64_t stored) { return themeFromRaw(stored).value_or(Theme::system); }

UserSettingsServiceImpl::UserSettingsServiceImpl(std::shared_ptr<Keychain> keychain,
                                                 std::shared_ptr<UserSettingsManager> userSettings,
                                                 std::shared_ptr<AppSettingUpdateHandler> updateHandler,
                                                 std::shared_ptr<SharedSettingsStorage> sharedSettings,
                                                 std::shared_ptr<SharedKeychainStorage> sharedKeychain,
                                                 std::shared_ptr<FiltersPeriodicalUpdates> filtersUpdates,
                                                 std::shared_ptr<platform::UserDefaults> container)
    : lastFiltersUpdateTime(SettingsKey::lastFiltersUpdateTime, kDistantPast, container),
      dismissedHealthCheckCardsData(SettingsKey::dismissedHealthCheckCards, {}, container),
      hiddenStoriesData(SettingsKey::hiddenStories, {}, container),
      keychain_(std::move(keychain)),
      userSettings_(std::move(userSettings)),
      updateHandler_(std::move(updateHandler)),
      sharedSettings_(std::move(sharedSettings)),
      sharedKeychain_(std::move(sharedKeychain)),
      filtersUpdates_(std::move(filtersUpdates)) {}

AppSettings UserSettingsServiceImpl::currentSettings() const {
    AppSettings s;
    s.autoFiltersUpdate = userSettings_->autoFiltersUpdate();
    s.realTimeFiltersUpdate = userSettings_->realTimeFiltersUpdate();
    s.debugLogging = keychain_->isDebugLoggingEnabled();
    s.hardwareAcceleration = userSettings_->hardwareAcceleration();
    s.launchOnStartup = sharedSettings_->launchOnStartup();
    s.showInMenuBar = userSettings_->showInMenuBar();
    s.quitOption = quitOptionFromStored(userSettings_->quitOption());
    s.theme = themeFromStored(userSettings_->themeOption());
    s.showSafariToolbarBadge = sharedSettings_->showSafariToolbarBadge();
    s.mailProtection = userSettings_->mailProtection();
    return s;
}

void UserSettingsServiceImpl::setAutoFiltersUpdate(bool value) {
    const bool old = userSettings_->autoFiltersUpdate();
    userSettings_->setAutoFiltersUpdate(value);
    if (old != value) rescheduleFilterUpdates();
}

void UserSettingsServiceImpl::setRealTimeFiltersUpdate(bool value) {
    const bool old = userSettings_->realTimeFiltersUpdate();
    userSettings_->setRealTimeFiltersUpdate(value);
    if (old != value) rescheduleFilterUpdates();
}

void UserSettingsServiceImpl::rescheduleFilterUpdates() {
    const FiltersUpdateMode mode = filtersUpdates_->updateMode();
    filtersUpdates_->stopPeriodicalUpdates();
    if (mode == FiltersUpdateMode::off || !filtersUpdates_->isStarted()) return;
    const double diff =
        mode == FiltersUpdateMode::realTime ? kRealTimeDiffUpdatePeriod : std::numeric_limits<double>::infinity();
    filtersUpdates_->startPeriodicalUpdates(diff, kFullFilterUpdatePeriod);
}

void UserSettingsServiceImpl::setTheme(int64_t value) {
    const Theme previous = themeFromStored(userSettings_->themeOption());
    userSettings_->setThemeOption(value);
    updateHandler_->handleThemeUpdates(previous, value);
}

void UserSettingsServiceImpl::setDebugLogging(bool value) {
    const bool previous = keychain_->isDebugLoggingEnabled();
    keychain_->set(KeychainItemKey::debugLogging, value ? "true" : "false");
    updateHandler_->handleDebugLoggingUpdates(previous, value);
}

void UserSettingsServiceImpl::removeDebugLoggingFlag() {
    keychain_->remove(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt);
}

}  // namespace tessiva::app
