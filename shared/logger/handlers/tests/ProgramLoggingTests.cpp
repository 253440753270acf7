#include <gtest/gtest.h>

#include <cstdlib>

#include "LogFileRecords.h"
#include "RecordingSystemLog.h"
#include "platform/runtime/ManualClock.h"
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
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].subsystem, "com.example.helper");
    EXPECT_EQ(records[0].message, "W: (ProgramLoggingTests) Helper started");
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0].category, "main");
    EXPECT_EQ(sink->entries()[0].type, SystemLogType::error);
    EXPECT_EQ(sink->entries()[0].message, "W: (ProgramLoggingTests) Helper started");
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
    const std::string previous = saved ? saved : "";
    if (GetParam().environment) {
        ::setenv(kLogRotationSizeVariable, GetParam().environment, 1);
    } else {
        ::unsetenv(kLogRotationSizeVariable);
    }
    auto file = installProgramLogHandlers("com.example.helper", (dir / "Logs").string(),
                                          {std::make_shared<runtime::ManualClock>(),
                                           std::make_shared<testing::RecordingSystemLog>()});
    if (saved) {
        ::setenv(kLogRotationSizeVariable, previous.c_str(), 1);
    } else {
        ::unsetenv(kLogRotationSizeVariable);
    }
    EXPECT_EQ(file->rotationSize(), GetParam().rotationSize);
    const std::string text = testing::readFile(dir / "Logs/Tessiva-group.log");
    EXPECT_EQ(text.find("is not a number of bytes; the log file rotates at 52428800") != std::string::npos,
              GetParam().warns)
        << text;
}

INSTANTIATE_TEST_SUITE_P(Values, ProgramLoggingRotationTest,
                         ::testing::Values(RotationSizeCase{nullptr, FileLogHandler::kRotationSize, false},
                                           RotationSizeCase{"65536", 65536, false},
                                           RotationSizeCase{"100", FileLogHandler::kMinimumRotationSize, false},
                                           RotationSizeCase{"64k", FileLogHandler::kRotationSize, true},
                                           RotationSizeCase{"-5", FileLogHandler::kRotationSize, true}));

}  // namespace
}  // namespace tessiva
