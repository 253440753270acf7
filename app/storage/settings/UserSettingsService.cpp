/*
 * Gathers settings from the user defaults, the keychain and the group suite into one snapshot, and
 * applies changes with their side effects. A setter reads the old value, stores the new one and
 * then triggers the reaction, since the reaction needs both or depends on their difference. Filter
 * updates are restarted from the stored mode, so the write has to come first. A reset compares
 * snapshots taken before and after it.
 */
#include "app/storage/settings/UserSettingsService.h"

#include <limits>

namespace tessiva::app {

// 1 gives quit and 2 gives keepRunning; 0 and unknown numbers such as 7 or -1 fall back to ask.
QuitOption quitOptionFromStored(int64_t stored) {
    if (stored == 1) return QuitOption::quit;
    if (stored == 2) return QuitOption::keepRunning;
    return QuitOption::ask;
}

// 2 gives dark, while 3 is out of range and gives system.
Theme themeFromStored(int64_t stored) { return themeFromRaw(stored).value_or(Theme::system); }

// Members are built in declaration order, so the four public settings copy container before
// container_ takes it by move. Declaring container_ ahead of them would hand them a null store.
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
      dismissedPromoCardsData(SettingsKey::dismissedPromoCards, {}, container),
      keychain_(std::move(keychain)),
      userSettings_(std::move(userSettings)),
      updateHandler_(std::move(updateHandler)),
      sharedSettings_(std::move(sharedSettings)),
      sharedKeychain_(std::move(sharedKeychain)),
      filtersUpdates_(std::move(filtersUpdates)),
      container_(std::move(container)) {}

// Destroying a thread that is still joinable ends the program, so the cleanup is joined first;
// this can block until the keychain call returns.
UserSettingsServiceImpl::~UserSettingsServiceImpl() { waitForFirstRunCleanup(); }

// The fields are read one after another, so a write made meanwhile by someone else may show in
// some and not in others.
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
    // Writing the same value again leaves a running update schedule undisturbed.
    if (old != value) rescheduleFilterUpdates();
}

void UserSettingsServiceImpl::setRealTimeFiltersUpdate(bool value) {
    const bool old = userSettings_->realTimeFiltersUpdate();
    userSettings_->setRealTimeFiltersUpdate(value);
    if (old != value) rescheduleFilterUpdates();
}

// The stop comes first and is unconditional, so turning updates off or calling this before the
// service has started leaves nothing scheduled. In realTime mode the periods are 3600 and 86400
// seconds; in standard mode the first is infinite, leaving full updates only.
void reapplyFiltersUpdateMode(FiltersPeriodicalUpdates& updates) {
    const FiltersUpdateMode mode = updates.updateMode();
    updates.stopPeriodicalUpdates();
    if (mode == FiltersUpdateMode::off || !updates.isStarted()) return;
    const double diff =
        mode == FiltersUpdateMode::realTime ? kRealTimeDiffUpdatePeriod : std::numeric_limits<double>::infinity();
    updates.startPeriodicalUpdates(diff, kFullFilterUpdatePeriod);
}

void UserSettingsServiceImpl::rescheduleFilterUpdates() { reapplyFiltersUpdateMode(*filtersUpdates_); }

// The handler runs even when the value is unchanged. It gets the old theme as an enum but the new
// one as the raw number, so 7 arrives as 7.
void UserSettingsServiceImpl::setTheme(int64_t value) {
    const Theme previous = themeFromStored(userSettings_->themeOption());
    userSettings_->setThemeOption(value);
    updateHandler_->handleThemeUpdates(previous, value);
}

void UserSettingsServiceImpl::setDebugLogging(bool value) {
    const bool previous = keychain_->isDebugLoggingEnabled();
    // The flag is stored as text, and the old value must be read before this.
    keychain_->set(KeychainItemKey::debugLogging, value ? "true" : "false");
    updateHandler_->handleDebugLoggingUpdates(previous, value);
}

void UserSettingsServiceImpl::removeDebugLoggingFlag() {
    keychain_->remove(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt);
}

void UserSettingsServiceImpl::startFirstRunCleanup() {
    // A finished thread stays joinable until joined, so a repeated call starts no second one;
    // assigning over a joinable thread would end the program.
    if (!userSettings_->firstRun() || firstRunCleanup_.joinable()) return;
    // Captures its own reference to the keychain and not this object.
    firstRunCleanup_ = std::thread([keychain = keychain_] {
        keychain->remove(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt);
    });
}

// After the join the thread is no longer joinable, so calling this again, or destroying the object
// afterwards, does nothing.
void UserSettingsServiceImpl::waitForFirstRunCleanup() {
    if (firstRunCleanup_.joinable()) firstRunCleanup_.join();
}

void UserSettingsServiceImpl::setShowInMenuBar(bool value) {
    const bool old = userSettings_->showInMenuBar();
    userSettings_->setShowInMenuBar(value);
    if (old == value || !updateHandler_) return;
    // The flag is inverted: storing false passes hidden as true. Without a delegate the value is
    // stored and no icon is touched.
    if (const auto tray = updateHandler_->trayChangesDelegate()) tray->setTrayIconHidden(!value);
}

void UserSettingsServiceImpl::resetSettings() {
    // Must precede the reset. A stored theme of 2 gives dark here and system in next, which is how
    // the handler sees the change.
    const AppSettings old = currentSettings();
    UserSettings::resetToDefaults(container_);
    container_->remove("experimentalSystemWideProtectionEnabled");
    const AppSettings next = currentSettings();
    // Not a field of AppSettings, so its removal does not show in the comparison.
    keychain_->remove(fullKey(KeychainItemKey::userActionLastDirectory), std::nullopt, std::nullopt);
    if (updateHandler_) updateHandler_->handleSettingsUpdate(old, next);
}

}  // namespace tessiva::app
