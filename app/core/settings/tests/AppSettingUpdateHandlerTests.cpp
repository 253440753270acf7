/*
 * Checks that the setting handler reacts to a real change and stays silent otherwise. Recording
 * doubles stand in for the extension, the update service and the tray, and note each call as text
 * or a flag, so a test can compare whole sequences including repeats. A table runs one settings
 * difference per case through handleSettingsUpdate, while the log level and theme methods are also
 * called directly. The log level lives in the shared logger, so tests that raise it must put it
 * back to info.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "app/core/testing/RecordingAppearance.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using tessiva::testing::RecordingAppearance;

TEST(AppSettingUpdateHandlerTest, DebugLoggingChangesTheLevelOnlyWhenItChanged) {
    testing::ScopedLogCapture capture(LogLevel::info);
    AppSettingUpdateHandlerImpl handler;
    handler.handleDebugLoggingUpdates(false, false);
    EXPECT_TRUE(capture.texts().empty());
    handler.handleDebugLoggingUpdates(false, true);
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::debug);
    EXPECT_TRUE(capture.contains("LogLevel changed from info to debug"));
    handler.handleDebugLoggingUpdates(true, false);
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::info);
}

TEST(AppSettingUpdateHandlerTest, ThemeChangesReachTheAppearance) {
    auto appearance = std::make_shared<RecordingAppearance>();
    AppSettingUpdateHandlerImpl handler(appearance);
    // Three calls leave two records. Raw 0 equals the previous theme and is dropped, 2 becomes
    // dark, and 7 falls back to system, which reaches the appearance as an empty optional.
    handler.handleThemeUpdates(Theme::system, 0);
    handler.handleThemeUpdates(Theme::system, 2);
    handler.handleThemeUpdates(Theme::dark, 7);  // unknown numbers follow the system
    EXPECT_EQ(appearance->seen, (std::vector<std::optional<Theme>>{Theme::dark, std::nullopt}));
}

class RecordingPopup final : public SafariPopupApi {
public:
    void setLogLevel(int64_t level) override { calls.push_back("logLevel " + std::to_string(level)); }
    void setTheme(int64_t theme) override { calls.push_back("theme " + std::to_string(theme)); }
    std::vector<std::string> calls;
};

// The mode and started state are fixed, so the recorded calls show how often the schedule was
// applied again, not which mode the flags would select.
class RecordingUpdates final : public FiltersPeriodicalUpdates {
public:
    FiltersUpdateMode updateMode() const override { return FiltersUpdateMode::standard; }
    void stopPeriodicalUpdates() override { calls.push_back("stop"); }
    void startPeriodicalUpdates(double, double full) override { calls.push_back("start " + std::to_string(int(full))); }
    bool isStarted() const override { return true; }
    std::vector<std::string> calls;
};

class RecordingTray final : public TrayChangesDelegate {
public:
    void setTrayIconHidden(bool hidden) override { hidden_.push_back(hidden); }
    std::vector<bool> hidden_;
};

// Bundles a handler with its doubles. The doubles must be declared before the handler, because
// members are initialized in declaration order and the handler's initializer copies their
// pointers. The lambda captures `this`, so an instance must stay where it was created: a copy's
// handler would still count into the original.
struct Reactions {
    std::shared_ptr<RecordingPopup> popup = std::make_shared<RecordingPopup>();
    std::shared_ptr<RecordingUpdates> updates = std::make_shared<RecordingUpdates>();
    int mailRequests = 0;
    AppSettingUpdateHandlerImpl handler{nullptr, {popup, updates, [this] { ++mailRequests; }}};
};

TEST(AppSettingUpdateHandlerTest, ReactsToEachDifferingField) {
    // One settings change and the exact calls it must cause on each double; an empty list means
    // that double must not be called at all.
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> change;
        std::vector<std::string> updates;
        std::vector<std::string> popup;
        int mail;
        std::vector<bool> tray;
    };
    const Case cases[] = {
        {"nothing", [](AppSettings&) {}, {}, {}, 0, {}},
        {"menu bar", [](AppSettings& s) { s.showInMenuBar = false; }, {}, {}, 0, {true}},
        {"automatic updates", [](AppSettings& s) { s.autoFiltersUpdate = false; }, {"stop", "start 86400"}, {}, 0, {}},
        {"both update flags",
         [](AppSettings& s) {
             s.autoFiltersUpdate = false;
             s.realTimeFiltersUpdate = true;
         },
         {"stop", "start 86400", "stop", "start 86400"}, {}, 0, {}},
        {"debug logging", [](AppSettings& s) { s.debugLogging = true; }, {}, {"logLevel 1"}, 0, {}},
        {"mail", [](AppSettings& s) { s.mailProtection = true; }, {}, {}, 1, {}},
        {"no reaction", [](AppSettings& s) {
             // These fields differ, yet handleSettingsUpdate has no branch for them, so even the
             // theme must not reach the extension by this route.
             s.theme = Theme::dark;
             s.launchOnStartup = true;
             s.quitOption = QuitOption::quit;
         }, {}, {}, 0, {}},
    };
    for (const auto& c : cases) {
        Reactions r;
        auto tray = std::make_shared<RecordingTray>();
        r.handler.setTrayChangesDelegate(tray);
        // Each change starts from the default settings, so a case works only while the value it
        // sets differs from the default. Turning showInMenuBar off, for example, relies on it
        // being on.
        AppSettings before;
        AppSettings after = before;
        c.change(after);
        r.handler.handleSettingsUpdate(before, after);
        EXPECT_EQ(r.updates->calls, c.updates) << c.name;
        EXPECT_EQ(r.popup->calls, c.popup) << c.name;
        EXPECT_EQ(r.mailRequests, c.mail) << c.name;
        EXPECT_EQ(tray->hidden_, c.tray) << c.name;
    }
    // The debug logging case leaves the shared logger at debug, which would carry over into later
    // tests.
    Logger::shared().setLogLevel(LogLevel::info);
}

TEST(AppSettingUpdateHandlerTest, LogLevelAndThemeReachTheExtensionOnlyOnAChange) {
    testing::ScopedLogCapture capture(LogLevel::info);
    Reactions r;
    r.handler.handleDebugLoggingUpdates(false, true);
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::debug);
    EXPECT_TRUE(capture.contains("LogLevel changed from info to debug"));
    r.handler.handleDebugLoggingUpdates(true, false);
    EXPECT_TRUE(capture.contains("LogLevel changed from debug to info"));
    // Raw 2 is already dark, so nothing is sent; raw 1 is a change. The handler has no appearance
    // here, which shows that the extension is told regardless.
    r.handler.handleThemeUpdates(Theme::dark, 2);
    r.handler.handleThemeUpdates(Theme::dark, 1);
    EXPECT_EQ(r.popup->calls, (std::vector<std::string>{"logLevel 1", "logLevel 2", "theme 1"}));
}

TEST(AppSettingUpdateHandlerTest, AGoneTrayIsLeftAlone) {
    Reactions r;
    {
        // The handler holds the tray weakly, so the tray dies at the end of this block and the
        // settings change below finds no delegate.
        auto tray = std::make_shared<RecordingTray>();
        r.handler.setTrayChangesDelegate(tray);
    }
    AppSettings after;
    after.showInMenuBar = false;
    r.handler.handleSettingsUpdate(AppSettings{}, after);
    EXPECT_EQ(r.handler.trayChangesDelegate(), nullptr);
}

}  // namespace
}  // namespace tessiva::app
