#include <gtest/gtest.h>

#include "app/core/settings/AppSettingUpdateHandler.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

class RecordingAppearance final : public ApplicationAppearance {
public:
    void setAppearance(std::optional<Theme> appearance) override { seen.push_back(appearance); }
    std::vector<std::optional<Theme>> seen;
};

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
    handler.handleThemeUpdates(Theme::system, 0);
    handler.handleThemeUpdates(Theme::system, 2);
    handler.handleThemeUpdates(Theme::dark, 7);  // unknown numbers follow the system
    EXPECT_EQ(appearance->seen, (std::vector<std::optional<Theme>>{Theme::dark, std::nullopt}));
}

}  // namespace
}  // namespace tessiva::app
