#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/Theme.h"
#include "app/storage/settings/TrayChangesDelegate.h"
#include "app/storage/settings/UserSettings.h"

namespace tessiva::app {

enum class QuitOption { ask, quit, keepRunning };

// The user-facing settings gathered from the standard defaults, the keychain and the
// group suite, read fresh on every call.
struct AppSettings {
    bool autoFiltersUpdate = true;
    bool realTimeFiltersUpdate = false;
    bool debugLogging = false;
    bool hardwareAcceleration = true;
    bool launchOnStartup = false;
    bool showInMenuBar = true;
    QuitOption quitOption = QuitOption::ask;
    Theme theme = Theme::system;
    bool showSafariToolbarBadge = true;
    bool mailProtection = false;
    friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

enum class FiltersUpdateMode { off, standard, realTime };

// What the settings service needs of the filter update service: its update mode, the
// filter-list manager's periodical updates and whether the service has started.
class FiltersPeriodicalUpdates {
public:
    virtual ~FiltersPeriodicalUpdates() = default;
    virtual FiltersUpdateMode updateMode() const = 0;
    virtual void stopPeriodicalUpdates() = 0;
    // Periods in seconds; an infinite differential period means no differential updates.
    virtual void startPeriodicalUpdates(double diffUpdatePeriod, double fullUpdatePeriod) = 0;
    virtual bool isStarted() const = 0;
};

// Applies what a changed setting means to the running program and the extension.
class AppSettingUpdateHandler {
public:
    virtual ~AppSettingUpdateHandler() = default;
    virtual void handleThemeUpdates(Theme previous, int64_t newValue) = 0;
    virtual void handleDebugLoggingUpdates(bool previous, bool newValue) = 0;
    // The reactions to every field that differs between two snapshots.
    virtual void handleSettingsUpdate(const AppSettings& previous, const AppSettings& next) {
        (void)previous;
        (void)next;
    }
    // The menu-bar item's owner while it lives.
    virtual std::shared_ptr<TrayChangesDelegate> trayChangesDelegate() const { return nullptr; }
};

inline constexpr double kRealTimeDiffUpdatePeriod = 3600;
inline constexpr double kFullFilterUpdatePeriod = 86400;

// Stops the periodical filter updates and, when the service runs and updates are on,
// starts them again in the stored mode.
void reapplyFiltersUpdateMode(FiltersPeriodicalUpdates& updates);

class UserSettingsServiceImpl {
public:
    UserSettingsServiceImpl(std::shared_ptr<Keychain> keychain, std::shared_ptr<UserSettingsManager> userSettings,
                            std::shared_ptr<AppSettingUpdateHandler> updateHandler,
                            std::shared_ptr<SharedSettingsStorage> sharedSettings,
                            std::shared_ptr<SharedKeychainStorage> sharedKeychain,
                            std::shared_ptr<FiltersPeriodicalUpdates> filtersUpdates,
                            std::shared_ptr<platform::UserDefaults> container = platform::UserDefaults::standard());

    AppSettings currentSettings() const;

    // Store the flag; when it changed, reschedule the periodical filter updates.
    void setAutoFiltersUpdate(bool value);
    void setRealTimeFiltersUpdate(bool value);
    void setTheme(int64_t value);
    void setDebugLogging(bool value);
    // Deletes the private debug-logging item (left by an earlier installation).
    void removeDebugLoggingFlag();
    // On a first run, deletes the debug-logging item on a thread of its own, so debug
    // logging starts off whatever an earlier installation left; the thread is joined
    // by waitForFirstRunCleanup or the destructor.
    void startFirstRunCleanup();
    void waitForFirstRunCleanup();
    // Stores the flag; when it changed, shows or hides the menu-bar icon.
    void setShowInMenuBar(bool value);
    // Back to the defaults, keeping the preserved values; runs the reactions to what changed.
    void resetSettings();
    ~UserSettingsServiceImpl();

    const std::shared_ptr<SharedKeychainStorage>& sharedKeychainStorage() const { return sharedKeychain_; }
    const std::shared_ptr<SharedSettingsStorage>& sharedSettingsStorage() const { return sharedSettings_; }
    const std::shared_ptr<UserSettingsManager>& userSettingsManager() const { return userSettings_; }

    UserDefault<SettingsDate> lastFiltersUpdateTime;
    UserDefault<std::vector<std::string>> dismissedHealthCheckCardsData;
    UserDefault<std::vector<std::string>> hiddenStoriesData;
    UserDefault<std::vector<std::string>> dismissedPromoCardsData;

private:
    void rescheduleFilterUpdates();

    std::shared_ptr<Keychain> keychain_;
    std::shared_ptr<UserSettingsManager> userSettings_;
    std::shared_ptr<AppSettingUpdateHandler> updateHandler_;
    std::shared_ptr<SharedSettingsStorage> sharedSettings_;
    std::shared_ptr<SharedKeychainStorage> sharedKeychain_;
    std::shared_ptr<FiltersPeriodicalUpdates> filtersUpdates_;
    std::shared_ptr<platform::UserDefaults> container_;
    std::thread firstRunCleanup_;
};

QuitOption quitOptionFromStored(int64_t stored);
Theme themeFromStored(int64_t stored);

}  // namespace tessiva::app
