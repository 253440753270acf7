/*
 * Checks the handlers installed for a program by their effects: what lands in the log file, what
 * reaches a recording system log, and how failed tasks are reported. Each test first takes a
 * ScopedLogCapture, because installing handlers changes the shared logger. The rotation tests also
 * change an environment variable and put it back.
 */
#include <gtest/gtest.h>

#include <asio/error.hpp>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "LogFileRecords.h"
#include "RecordingSystemLog.h"
#include "platform/runtime/ManualClock.h"
#include "platform/runtime/Runtime.h"
#include "shared/logger/Logger.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

TEST(ProgramLoggingTest, RecordsReachTheSharedFileAndTheSystemLog) {
    testing::ScopedLogCapture restore(LogLevel::info);  // puts the previous handlers back
    testing::TempDir dir;
    auto sink = std::make_shared<testing::RecordingSystemLog>();
    installProgramLogHandlers("com.example.helper", (dir / "group/Logs").string(),
                              {std::make_shared<runtime::ManualClock>(), sink});
    LogWarn("Helper started");
    const auto records = testing::parseLogFile(testing::readFile(dir / "group/Logs/Tessiva-group.log"));
    // Exactly one record, so the installation itself must not write any at info or above.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.example.helper");
    EXPECT_EQ(records[0].message, "W: (ProgramLoggingTests) Helper started");
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0].category, "main");
    // A warning is passed to the system log with type error.
    EXPECT_EQ(sink->entries()[0].type, SystemLogType::error);
    EXPECT_EQ(sink->entries()[0].message, "W: (ProgramLoggingTests) Helper started");
}

// A task whose wait was stopped (its connection closed, its timer cancelled) is no
// error: it says so at debug; any other unhandled failure is an error.
TEST(ProgramLoggingTest, AStoppedWaitIsNoUnhandledError) {
    testing::ScopedLogCapture capture(LogLevel::debug);
    logUnhandledErrors();
    struct Case {
        std::exception_ptr error;
        LogLevel level;
        const char* text;
    };
    // connection_reset is a std::system_error too but stays an error, so the error code decides
    // and not the exception type.
    const Case cases[] = {
        {std::make_exception_ptr(std::system_error(asio::error::operation_aborted, "co_await")), LogLevel::debug,
         "A spawned task ended with its stopped wait: co_await"},
        {std::make_exception_ptr(std::system_error(asio::error::connection_reset, "read")), LogLevel::error,
         "Unhandled error in spawned task: read"},
        {std::make_exception_ptr(std::runtime_error("broken")), LogLevel::error, "Unhandled error in spawned task: broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        runtime::reportUnhandledException(c.error, "spawned task");
        EXPECT_TRUE(capture.containsAt(c.level, c.text));
    }
    // The debug check above would also pass if the stopped wait were logged twice; this rules out
    // a second record at error.
    EXPECT_FALSE(capture.containsAt(LogLevel::error, "co_await"));
    // The handler is process-wide state, so it is cleared for the tests that follow.
    runtime::setUnhandledExceptionHandler(nullptr);
}

struct RotationSizeCase {
    const char* environment;  // nullptr: unset
    int64_t rotationSize;
    bool warns;
};

class ProgramLoggingRotationTest : public ::testing::TestWithParam<RotationSizeCase> {};

TEST_P(ProgramLoggingRotationTest, TheEnvironmentSetsTheRotationSize) {
    testing::ScopedLogCapture restore(LogLevel::info);
    testing::TempDir dir;
    const char* saved = std::getenv(kLogRotationSizeVariable);
    // Copied, since setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string previous = saved ? saved : "";
    if (GetParam().environment) {
        ::setenv(kLogRotationSizeVariable, GetParam().environment, 1);
    } else {
        ::unsetenv(kLogRotationSizeVariable);
    }
    auto file = installProgramLogHandlers("com.example.helper", (dir / "Logs").string(),
                                          {std::make_shared<runtime::ManualClock>(),
                                           std::make_shared<testing::RecordingSystemLog>()});
    // Restored before the checks, so they pass only if the size was fixed during installation.
    if (saved) {
        ::setenv(kLogRotationSizeVariable, previous.c_str(), 1);
    } else {
        ::unsetenv(kLogRotationSizeVariable);
    }
    EXPECT_EQ(file->rotationSize(), GetParam().rotationSize);
    // The warning is looked for in the new file, so it has to be logged once the handlers are in
    // place.
    const std::string text = testing::readFile(dir / "Logs/Tessiva-group.log");
    EXPECT_EQ(text.find("is not a number of bytes; the log file rotates at 52428800") != std::string::npos,
              GetParam().warns)
        << text;
}

// A number below the minimum is raised to it without a warning: 100 gives kMinimumRotationSize.
// 64k and -5 are rejected as a whole, giving the default and a warning; 64k is not read as 64.
INSTANTIATE_TEST_SUITE_P(Values, ProgramLoggingRotationTest,
                         ::testing::Values(RotationSizeCase{nullptr, FileLogHandler::kRotationSize, false},
                                           RotationSizeCase{"65536", 65536, false},
                                           RotationSizeCase{"100", FileLogHandler::kMinimumRotationSize, false},
                                           RotationSizeCase{"64k", FileLogHandler::kRotationSize, true},
                                           RotationSizeCase{"-5", FileLogHandler::kRotationSize, true}));

}  // namespace
}  // namespace tessiva
