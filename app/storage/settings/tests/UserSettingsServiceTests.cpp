/*
 * Tests the settings service against real preference stores in temporary folders, an in-memory
 * keychain and recording doubles. A test changes a value through the service, then checks both
 * what was stored and which calls the doubles noted, in order. The service, the update double and
 * the tests share one settings object, so a stored change is at once visible to all of them. The
 * later tests cover the menu bar icon, the reset and the first-run cleanup of the debug logging
 * item.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "app/storage/settings/UserSettingsService.h"
#include "SettingsTestSupport.h"
#include "testsupport/CapturingLogHandler.h"

using namespace tessiva::app;
using tessiva::app::test_support::MemoryItemStore;
using tessiva::platform::UserDefaults;

namespace {

// Records what the service asks of the filter updates; the mode follows the settings
// as the real mode provider's does.
class RecordingUpdates final : public FiltersPeriodicalUpdates {
public:
    // Holds the same settings object as the service, so updateMode() reflects a new flag only once
    // the service has stored it.
    explicit RecordingUpdates(std::shared_ptr<UserSettings> settings) : settings_(std::move(settings)) {}
    FiltersUpdateMode updateMode() const override {
        if (!settings_->autoFiltersUpdate()) return FiltersUpdateMode::off;
        return settings_->realTimeFiltersUpdate() ? FiltersUpdateMode::realTime : FiltersUpdateMode::standard;
    }
    void stopPeriodicalUpdates() override { calls.push_back("stop"); }
    // Infinity is tested first because converting it to int is undefined. Finite periods are cut
    // to whole numbers, so 3600.0 and 86400.0 are noted as "start(3600,86400)".
    void startPeriodicalUpdates(double diff, double full) override {
        calls.push_back(std::isinf(diff) ? "start(inf," + std::to_string(int(full)) + ")"
                                         : "start(" + std::to_string(int(diff)) + "," + std::to_string(int(full)) + ")");
    }
    bool isStarted() const override { return started; }

    // Tests clear this to act as if the update service had not been started yet.
    bool started = true;
    std::vector<std::string> calls;

private:
    std::shared_ptr<UserSettings> settings_;
};

class RecordingHandler final : public AppSettingUpdateHandler {
public:
    // The previous theme arrives as an enum value and the new one as the raw number, so a change
    // from system to light is noted as "theme 0->1".
    void handleThemeUpdates(Theme previous, int64_t value) override {
        calls.push_back("theme " + std::to_string(int(previous)) + "->" + std::to_string(value));
    }
    void handleDebugLoggingUpdates(bool previous, bool value) override {
        calls.push_back(std::string("debug ") + (previous ? "on" : "off") + "->" + (value ? "on" : "off"));
    }
    // Each call adds a snapshot pair, but only a real difference adds to calls. A test can thus
    // tell a report of equal settings from no report.
    void handleSettingsUpdate(const AppSettings& previous, const AppSettings& next) override {
        if (previous != next) calls.push_back("settings changed");
        snapshots.emplace_back(previous, next);
    }
    std::shared_ptr<TrayChangesDelegate> trayChangesDelegate() const override { return tray; }
    std::vector<std::string> calls;
    std::vector<std::pair<AppSettings, AppSettings>> snapshots;
    // Null until a test sets it, which stands for having no tray.
    std::shared_ptr<TrayChangesDelegate> tray;
};

class RecordingTray final : public TrayChangesDelegate {
public:
    void setTrayIconHidden(bool hidden) override { hiddenCalls.push_back(hidden); }
    std::vector<bool> hiddenCalls;
};

// The base class supplies defaults before the members here are built, since they depend on it. The
// group suite gets its own folder, and both keychain wrappers share one item store, so a test can
// inspect items directly.
struct UserSettingsServiceTest : ::testing::Test, test_support::StandardDefaultsFixture {
    tessiva::testing::TempDir groupDir;
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>(defaults);
    std::shared_ptr<MemoryItemStore> items = std::make_shared<MemoryItemStore>();
    std::shared_ptr<RecordingUpdates> updates = std::make_shared<RecordingUpdates>(settings);
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<SharedSettingsStorageImpl> shared = std::make_shared<SharedSettingsStorageImpl>(
        std::make_shared<UserDefaults>(kGroupSuiteName, groupDir.path()));
    UserSettingsServiceImpl service{std::make_shared<Keychain>(items), settings, handler, shared,
                                    std::make_shared<SharedKeychainStorageImpl>(items), updates, defaults};
    using Calls = std::vector<std::string>;
};

}  // namespace

TEST_F(UserSettingsServiceTest, SettingAFlagToItsValueChangesNothing) {
    // Both values are already in effect on a fresh store, so not even a stop may be recorded.
    service.setRealTimeFiltersUpdate(false);
    service.setAutoFiltersUpdate(true);
    EXPECT_TRUE(updates->calls.empty());
}

TEST_F(UserSettingsServiceTest, RealTimeSwitchRestartsWithTheMatchingPeriods) {
    service.setRealTimeFiltersUpdate(true);
    // Real-time mode passes a finite first period. Standard mode passes infinity there and keeps
    // only the 86400 period, as the next switch shows.
    EXPECT_EQ(updates->calls, (Calls{"stop", "start(3600,86400)"}));
    service.setRealTimeFiltersUpdate(false);
    EXPECT_EQ(updates->calls, (Calls{"stop", "start(3600,86400)", "stop", "start(inf,86400)"}));
    EXPECT_FALSE(settings->realTimeFiltersUpdate());
}

TEST_F(UserSettingsServiceTest, AutomaticUpdatesOffOnlyStops) {
    service.setAutoFiltersUpdate(false);
    // The mode is off once the flag is stored, so the stop has no start after it.
    EXPECT_EQ(updates->calls, (Calls{"stop"}));
    EXPECT_FALSE(settings->autoFiltersUpdate());
}

TEST_F(UserSettingsServiceTest, BeforeTheUpdateServiceStartsAChangeOnlyStops) {
    // The value changes the mode to real time, yet no start follows while isStarted() is false.
    updates->started = false;
    service.setRealTimeFiltersUpdate(true);
    EXPECT_EQ(updates->calls, (Calls{"stop"}));
}

TEST_F(UserSettingsServiceTest, CurrentSettingsMapStoredValues) {
    // No theme has the number 7, so it must map to the system theme. Quit option 2 maps to
    // keepRunning.
    settings->setThemeOption(7);
    settings->setQuitOption(2);
    settings->setMailProtection(true);
    shared->setLaunchOnStartup(true);
    shared->setShowSafariToolbarBadge(false);
    // Fields not set below keep the struct's own defaults, so this also checks that those agree
    // with a fresh store.
    AppSettings expected;
    expected.quitOption = QuitOption::keepRunning;
    expected.theme = Theme::system;
    expected.mailProtection = true;
    expected.launchOnStartup = true;
    expected.showSafariToolbarBadge = false;
    EXPECT_EQ(service.currentSettings(), expected);
    settings->setThemeOption(2);
    settings->setQuitOption(1);
    EXPECT_EQ(service.currentSettings().theme, Theme::dark);
    EXPECT_EQ(service.currentSettings().quitOption, QuitOption::quit);
}

TEST_F(UserSettingsServiceTest, DebugLoggingGoesToThePrivateKeychainItem) {
    service.setDebugLogging(true);
    // The flag is kept as text, and switching it off stores "false" and leaves the item in place.
    EXPECT_EQ(keychainText(items->load("com.brakvel.safari.Brakvel.debugLogging", std::nullopt, std::nullopt)), "true");
    EXPECT_TRUE(service.currentSettings().debugLogging);
    service.setDebugLogging(false);
    EXPECT_EQ(keychainText(items->load("com.brakvel.safari.Brakvel.debugLogging", std::nullopt, std::nullopt)), "false");
    EXPECT_FALSE(service.currentSettings().debugLogging);
    // The first previous value is off because no item existed before the first call.
    EXPECT_EQ(handler->calls, (Calls{"debug off->on", "debug on->off"}));

    // The capture has to exist before the removal, which logs its status.
    tessiva::testing::ScopedLogCapture capture(tessiva::LogLevel::debug);
    service.removeDebugLoggingFlag();
    EXPECT_TRUE(items->items.empty());
    EXPECT_TRUE(capture.contains("Remove from keychain com.brakvel.safari.Brakvel.debugLogging status: 0"));
}

TEST_F(UserSettingsServiceTest, ThemeHandsThePreviousThemeAndTheNewValue) {
    // An unknown stored 9 is handed over as the system theme, 0. The second call then reports the
    // 1 that the first one stored.
    settings->setThemeOption(9);
    service.setTheme(1);
    service.setTheme(2);
    EXPECT_EQ(handler->calls, (Calls{"theme 0->1", "theme 1->2"}));
    EXPECT_EQ(settings->themeOption(), 2);
}

TEST_F(UserSettingsServiceTest, StoredListsAndTheUpdateTime) {
    // With nothing stored, the time reads as the distant past and not as an absent value.
    EXPECT_EQ(service.lastFiltersUpdateTime.get(), kDistantPast);
    service.lastFiltersUpdateTime.set(SettingsDate{1.79e9});
    service.dismissedHealthCheckCardsData.set({"card-a"});
    service.hiddenStoriesData.set({"s1", "s2"});
    EXPECT_EQ(service.lastFiltersUpdateTime.get(), SettingsDate{1.79e9});
    // Read through the settings object to show that the service writes to the same store.
    EXPECT_EQ(settings->hiddenStories(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(service.dismissedHealthCheckCardsData.get(), (std::vector<std::string>{"card-a"}));
}

namespace tessiva::app {
namespace {

TEST_F(UserSettingsServiceTest, MenuBarSettingShowsOrHidesTheIconOnlyOnAChange) {
    auto tray = std::make_shared<RecordingTray>();
    handler->tray = tray;
    // The icon is shown by default, so this changes nothing and the tray is not called.
    service.setShowInMenuBar(true);
    EXPECT_TRUE(tray->hiddenCalls.empty());
    service.setShowInMenuBar(false);
    // The tray is told whether to hide, the inverse of the setting: false here becomes true there.
    EXPECT_EQ(tray->hiddenCalls, std::vector<bool>{true});
    EXPECT_FALSE(settings->showInMenuBar());
    handler->tray = nullptr;  // the tray is gone: the value is still stored
    service.setShowInMenuBar(true);
    EXPECT_TRUE(settings->showInMenuBar());
}

TEST_F(UserSettingsServiceTest, ResetKeepsPreservedValuesAndReportsTheChange) {
    defaults->set("updateChannel", "beta");
    defaults->set("telemetryId", "t-1");
    defaults->set("experimentalSystemWideProtectionEnabled", true);
    settings->setShowInMenuBar(false);
    items->put(KeychainItemKey::userActionLastDirectory, "/home/u", false);
    items->put(KeychainItemKey::debugLogging, "true", false);
    service.resetSettings();
    // The migration flag appears as false although it was never set, while the experimental flag
    // and the menu bar value are gone.
    EXPECT_EQ(*defaults->persistentDomain(kMainBundleIdentifier),
              (platform::PreferenceDictionary{{"updateChannel", "beta"}, {"wasMigratedFromLegacyApp", false}, {"telemetryId", "t-1"}}));
    // The reset deletes the last-directory item from the keychain but leaves the debug logging
    // item.
    EXPECT_FALSE(items->load(fullKey(KeychainItemKey::userActionLastDirectory), std::nullopt, std::nullopt));
    EXPECT_TRUE(items->load(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt));
    ASSERT_EQ(handler->snapshots.size(), 1u);
    // The first snapshot is taken before the reset and the second after it, so the menu bar value
    // goes from false to true.
    EXPECT_FALSE(handler->snapshots[0].first.showInMenuBar);
    EXPECT_TRUE(handler->snapshots[0].second.showInMenuBar);
    // Nothing left to change: the second reset reports equal snapshots.
    service.resetSettings();
    // Still one entry after two resets, since the handler notes only snapshots that differ.
    EXPECT_EQ(handler->calls, (Calls{"settings changed"}));
}

TEST_F(UserSettingsServiceTest, FirstRunDeletesTheDebugLoggingItem) {
    // The item is stored again in each pass: it must survive when firstRun is false and be gone
    // when it is true.
    for (bool firstRun : {false, true}) {
        items->put(KeychainItemKey::debugLogging, "true", false);
        settings->setFirstRun(firstRun);
        UserSettingsServiceImpl fresh{std::make_shared<Keychain>(items), settings, handler, shared,
                                      std::make_shared<SharedKeychainStorageImpl>(items), updates, defaults};
        fresh.startFirstRunCleanup();
        // The item is looked up only after this returns, so the check cannot run ahead of the
        // cleanup.
        fresh.waitForFirstRunCleanup();
        EXPECT_EQ(items->load(fullKey(KeychainItemKey::debugLogging), std::nullopt, std::nullopt).has_value(),
                  !firstRun);
    }
}

}  // namespace
}  // namespace tessiva::app
