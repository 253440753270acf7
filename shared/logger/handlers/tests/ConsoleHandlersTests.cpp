/*
 * Checks two log handlers by what comes out at their far end. OSLogHandler gets a recording sink
 * in place of the process's syslog one, so each test can read back the category, type and message
 * of its entries. StdoutLogHandler is checked through captured standard output, and the syslog
 * priorities through the static mapping alone.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include "RecordingSystemLog.h"
#include "shared/logger/handlers/OSLogHandler.h"
#include "shared/logger/handlers/StdoutLogHandler.h"

namespace tessiva {
namespace {

using testing::RecordingSystemLog;

TEST(OSLogHandlerTest, CategoryDefaultsToMainAndAnEmptyOneStaysEmpty) {
    auto sink = std::make_shared<RecordingSystemLog>();
    OSLogHandler("com.example.app", std::nullopt, sink).log(LogLevel::info, {}, "a");
    OSLogHandler("com.example.app", "net", sink).log(LogLevel::info, {}, "b");
    // Only a missing category becomes "main"; an empty string is a given value and passes through.
    OSLogHandler("com.example.app", "", sink).log(LogLevel::info, {}, "c");
    const auto entries = sink->entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].category, "main");
    EXPECT_EQ(entries[1].category, "net");
    EXPECT_EQ(entries[2].category, "");
    EXPECT_EQ(entries[0].subsystem, "com.example.app");
}

struct TypeCase {
    LogLevel level;
    SystemLogType type;
};

// GoogleTest finds this by argument-dependent lookup and names the level in a failure instead of
// dumping the struct's bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << description(c.level); }

class OSLogTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(OSLogTypeTest, LevelsMapToSystemLogTypes) {
    auto sink = std::make_shared<RecordingSystemLog>();
    // The conversion marks must come out unchanged, which shows that the text is never used as a
    // format.
    OSLogHandler("s", std::nullopt, sink).log(GetParam().level, {}, "I: %@ %s %n");
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0].type, GetParam().type);
    EXPECT_EQ(sink->entries()[0].message, "I: %@ %s %n");
}

INSTANTIATE_TEST_SUITE_P(Levels, OSLogTypeTest,
                         ::testing::Values(TypeCase{LogLevel::verbose, SystemLogType::defaultType},
                                           TypeCase{LogLevel::debug, SystemLogType::defaultType},
                                           TypeCase{LogLevel::info, SystemLogType::defaultType},
                                           TypeCase{LogLevel::warning, SystemLogType::error},
                                           TypeCase{LogLevel::error, SystemLogType::fault}));

TEST(OSLogHandlerTest, HeaderSecretsDoNotReachTheSystemLog) {
    auto sink = std::make_shared<RecordingSystemLog>();
    // The line before the header has to survive, so the stripping works inside a multi-line text
    // and not just at its start.
    OSLogHandler("s", std::nullopt, sink).log(LogLevel::debug, {}, "D: (Net: send()) request\nAuthorization: Bearer t");
    ASSERT_EQ(sink->entries().size(), 1u);
    EXPECT_EQ(sink->entries()[0].message, "D: (Net: send()) request\nAuthorization: stripped");
}

TEST(SyslogSinkTest, PrioritiesFollowTheType) {
    EXPECT_EQ(SyslogSink::priority(SystemLogType::defaultType), LOG_NOTICE);
    EXPECT_EQ(SyslogSink::priority(SystemLogType::error), LOG_ERR);
    EXPECT_EQ(SyslogSink::priority(SystemLogType::fault), LOG_CRIT);
}

TEST(StdoutLogHandlerTest, PrintsTheTextLiterallyWithALineFeed) {
    ::testing::internal::CaptureStdout();
    StdoutLogHandler().log(LogLevel::info, {}, "I: (App) 100% %s done");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "I: (App) 100% %s done\n");
}

}  // namespace
}  // namespace tessiva
