/*
 * Sets the observed log level and checks which callbacks run. The object returned by
 * observeLogLevel keeps its callback registered until it is destroyed, and setObservedLogLevel
 * also changes the shared logger's level, so each test holds a ScopedLogCapture.
 */
#include <gtest/gtest.h>

#include "shared/logger/LogLevelObservation.h"
#include "shared/logger/Logger.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

TEST(LogLevelObservation, EverySettingNotifiesUntilTheObservationIsDropped) {
    testing::ScopedLogCapture capture;  // restores the level afterwards
    std::vector<LogLevel> first, second;
    auto a = observeLogLevel([&](LogLevel level) { first.push_back(level); });
    auto b = observeLogLevel([&](LogLevel level) { second.push_back(level); });
    EXPECT_TRUE(first.empty());  // nothing at registration
    setObservedLogLevel(LogLevel::debug);
    setObservedLogLevel(LogLevel::debug);  // the same value again still notifies
    b.reset();
    setObservedLogLevel(LogLevel::error);
    EXPECT_EQ(first, (std::vector<LogLevel>{LogLevel::debug, LogLevel::debug, LogLevel::error}));
    EXPECT_EQ(second, (std::vector<LogLevel>{LogLevel::debug, LogLevel::debug}));
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::error);
}

TEST(LogLevelObservation, AnObserverMayLogAndStopObservingFromItsCallback) {
    testing::ScopedLogCapture capture;
    // Declared before the registration so that the callback can capture it by reference and drop
    // it.
    std::unique_ptr<LogLevelObservation> observation;
    int calls = 0;
    observation = observeLogLevel([&](LogLevel) {
        ++calls;
        LogWarn("level changed");
        observation.reset();
    });
    setObservedLogLevel(LogLevel::info);
    // No observer is left, so this must not call back; if it did, the warning would still pass the
    // level and add a second text.
    setObservedLogLevel(LogLevel::warning);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(capture.handler().texts().size(), 1u);
    EXPECT_TRUE(capture.contains("level changed"));
}

}  // namespace
}  // namespace tessiva
