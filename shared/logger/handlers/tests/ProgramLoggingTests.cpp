#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessiva
