/*
 * Pins the identity table and checks that logging can be set up repeatedly. The second test
 * changes the process-wide logger, then reads the log file back to see which subsystem name a
 * message carries.
 */
#include <gtest/gtest.h>

#include "shared/identity/ProcessIdentity.h"
#include "shared/logger/Logger.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

TEST(ProcessIdentityTest, NamesEveryProgramInIdentityOrder) {
    EXPECT_EQ(knownBundleIdentifiers(),
              (std::vector<std::string>{"com.brakvel.safari.Brakvel", "com.brakvel.safari.Brakvel.Extension",
                                        "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper",
                                        "com.brakvel.safari.Brakvel.BlockerMail",
                                        "com.brakvel.safari.Brakvel.Sievelet"}));
    EXPECT_EQ(processIdentity(4), ProcessIdentity::urlFilterExtension);
    // One past the last identity, the first value that must be refused.
    EXPECT_EQ(processIdentity(5), std::nullopt);
}

TEST(ProcessIdentityTest, SettingUpTwiceLeavesTheTwoHandlersOfTheLastCall) {
    testing::ScopedLogCapture restore(LogLevel::info);
    testing::TempDir dir;
    setUpLogging(ProcessIdentity::loginHelper, dir / "logs");
    // Both calls use the same folder, so a handler left over from the first would write its own
    // name into the same file.
    setUpLogging(ProcessIdentity::urlFilterExtension, dir / "logs");
    EXPECT_EQ(Logger::shared().handlers()->size(), 2u);
    LogInfo("fetch");
    const auto records = testing::readFile(dir / "logs" / "Tessiva-group.log");
    EXPECT_NE(records.find("com.brakvel.safari.Brakvel.Sievelet"), std::string::npos);
    // The helper's name must be absent, which together with the handler count shows that the first
    // call's handlers are gone.
    EXPECT_EQ(records.find("ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper"), std::string::npos);
}

}  // namespace
}  // namespace tessiva
