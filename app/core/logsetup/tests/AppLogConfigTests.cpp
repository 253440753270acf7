/*
 * Checks the application's log set-up against the process-wide logger and log manager, with files,
 * preferences and keychain replaced by ones the test owns. The fixture's setup() runs the real
 * AppLogConfig::setup(), and the tests then look at the installed handlers, the level, the stored
 * last error and the log file. The hook test installs the RPC hook itself, and the last test calls
 * a LastErrorLogHandler directly, without the logger.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "app/core/logsetup/AppLogConfig.h"
#include "app/core/logsetup/LastErrorLogHandler.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "shared/logger/Logger.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/LogManager.h"
#include "shared/logger/handlers/OSLogHandler.h"
#include "shared/logger/handlers/tests/RecordingSystemLog.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

class AppLogConfigTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Declared after dir and so destroyed before it: the handlers installed by a test are replaced
    // while the log directory still exists.
    testing::ScopedLogCapture restore;  // puts the test runner's handlers and level back
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path() / "prefs");
    std::shared_ptr<test_support::MemoryItemStore> store = std::make_shared<test_support::MemoryItemStore>();
    // Reads through the shared store, so an item put into store by a test is seen by the next
    // setup().
    Keychain keychain{store};
    std::shared_ptr<testing::RecordingSystemLog> systemLog = std::make_shared<testing::RecordingSystemLog>();

    std::string logPath() const { return (dir.path() / "logs" / "Tessiva-group.log").string(); }

    // May be called more than once in a test; each call replaces the handlers and reads the
    // keychain flag again.
    void setup() {
        AppLogConfig::Inputs inputs;
        inputs.logFilePath = logPath();
        inputs.keychain = &keychain;
        inputs.defaults = defaults;
        // System-log records go to the recording fake instead of the machine's log.
        inputs.fileOptions.systemLogSink = systemLog;
        AppLogConfig::setup(inputs);
    }

    std::string logFile() const {
        std::ifstream in(logPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

// The handlers are told apart by downcasting, and the position of each is part of what is checked.
// The log manager must point at the same path as the file handler, otherwise an export would miss
// the records being written.
TEST_F(AppLogConfigTest, InstallsFileSystemAndLastErrorHandlersInOrder) {
    setup();
    const auto handlers = Logger::shared().handlers();
    ASSERT_EQ(handlers->size(), 3u);
    auto file = std::dynamic_pointer_cast<FileLogHandler>((*handlers)[0]);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->subsystem(), "com.brakvel.safari.Brakvel");
    EXPECT_EQ(file->filepath(), logPath());
    EXPECT_TRUE(file->addPrefix());
    EXPECT_TRUE(std::dynamic_pointer_cast<OSLogHandler>((*handlers)[1]));
    EXPECT_TRUE(std::dynamic_pointer_cast<LastErrorLogHandler>((*handlers)[2]));
    auto manager = std::dynamic_pointer_cast<LogManager>(LogManager::shared());
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->handlers().size(), 1u);
    auto fileManager = std::dynamic_pointer_cast<FileLogManager>(manager->handlers()[0]);
    ASSERT_TRUE(fileManager);
    EXPECT_EQ(fileManager->filepath(), logPath());
}

TEST_F(AppLogConfigTest, LevelFollowsTheKeychainDebugFlag) {
    setup();
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::info);
    store->put(KeychainItemKey::debugLogging, "true", false);
    // The flag is read during setup, so the changed item takes effect only with this second call.
    setup();
    EXPECT_EQ(Logger::shared().logLevel(), LogLevel::debug);
}

TEST_F(AppLogConfigTest, NoSecretReachesTheLastErrorOrTheFile) {
    setup();
    // The two headers are on lines of their own. Their names have to survive with the value
    // replaced by "stripped", both in the preferences and in the file.
    LogError("request failed\nCookie: session=s3cr3t\nAuthorization: Bearer t0ken");
    const auto lastError = defaults->stringForKey("lastError");
    ASSERT_TRUE(lastError);
    EXPECT_NE(lastError->find("Cookie: stripped"), std::string::npos);
    EXPECT_NE(lastError->find("Authorization: stripped"), std::string::npos);
    EXPECT_EQ(lastError->find("s3cr3t"), std::string::npos);
    EXPECT_EQ(lastError->find("t0ken"), std::string::npos);
    Logger::shared().setHandlers({});  // flush and close the file handler
    const std::string file = logFile();
    EXPECT_NE(file.find("Cookie: stripped"), std::string::npos);
    EXPECT_EQ(file.find("s3cr3t"), std::string::npos);
}

TEST_F(AppLogConfigTest, RpcHookLogsThroughTheLoggerAtItsLevels) {
    // The lowest level is let through, so that the debug record is not filtered out before it is
    // counted.
    testing::ScopedLogCapture capture(LogLevel::verbose);
    setRpcSchemaLogHook(AppLogConfig::loggerHook());
    rpcSchemaLog(0, "zero");
    rpcSchemaLog(1, "one");
    rpcSchemaLog(2, "two");
    rpcSchemaLog(3, "three");
    // Has no mapping in the hook, which is why five calls leave four records.
    rpcSchemaLog(7, "seven");
    const auto records = capture.handler().records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].level, LogLevel::debug);
    EXPECT_EQ(records[1].level, LogLevel::info);
    EXPECT_EQ(records[2].level, LogLevel::warning);
    EXPECT_EQ(records[3].level, LogLevel::error);
    EXPECT_NE(records[3].text.find("three"), std::string::npos);
    // With an empty hook the next call is dropped and the count stays at four. It also keeps this
    // hook from staying installed after the test.
    setRpcSchemaLogHook({});
    rpcSchemaLog(3, "dropped");
    EXPECT_EQ(capture.handler().records().size(), 4u);
}

TEST(LastErrorLogHandlerTest, KeepsOnlyErrorsWithTheFileDateFormat) {
    testing::TempDir dir;
    auto defaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir.path());
    LastErrorLogHandler handler(defaults);
    std::tm local{};
    local.tm_year = 2026 - 1900;
    // Months count from 0 and years from 1900, so this is January 2026.
    local.tm_mon = 0;
    local.tm_mday = 2;
    local.tm_hour = 10;
    local.tm_min = 11;
    local.tm_sec = 12;
    // Lets mktime() work out whether daylight saving applies. The time is built as local time
    // because the expected text shows 10:11:12 in whatever zone the test runs.
    local.tm_isdst = -1;
    // std::tm holds whole seconds, so the milliseconds are added afterwards; they appear as
    // ".345".
    const auto date = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(345);
    handler.log(LogLevel::warning, date, "W: only a warning");
    // Before the first error the key does not exist at all, rather than holding an empty text.
    EXPECT_FALSE(defaults->stringForKey("lastError"));
    handler.log(LogLevel::error, date, "E: (File: fn) broken");
    EXPECT_EQ(defaults->stringForKey("lastError"), "2026-01-02 10:11:12.345 E: (File: fn) broken");
    handler.log(LogLevel::info, date, "I: later");
    // A later record of a lower level leaves the stored error as it was.
    EXPECT_EQ(defaults->stringForKey("lastError"), "2026-01-02 10:11:12.345 E: (File: fn) broken");
}

}  // namespace
}  // namespace tessiva::app
