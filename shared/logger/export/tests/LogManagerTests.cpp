/*
 * Tests how a LogManager passes saveLogs and resetLog on to its stores. Small fake stores return
 * fixed paths or throw, and a ScopedLogCapture created before the call collects what gets logged,
 * so the tests can compare returned paths and log texts. The shared manager is state common to the
 * whole process: one test relies on it having no stores, another swaps it and puts it back.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/LogManager.h"
#include "shared/logger/export/tests/LogRecords.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

class FailingStore : public LogManagerProtocol {
public:
    std::vector<std::string> saveLogs(const LogSubsystemSelector&, const std::string&, const LogSavingOpts&) override {
        throw std::runtime_error("the disk went away");
    }
    std::string description() const override { return "FailingStore"; }
};

// Leaves resetLog to the base class, which is what the reset test observes.
class CountingStore : public LogManagerProtocol {
public:
    std::vector<std::string> saveLogs(const LogSubsystemSelector&, const std::string&, const LogSavingOpts&) override {
        return {"a", "b"};
    }
};

TEST(LogManager, AFailingStoreIsLoggedWhileTheOthersReturnTheirFiles) {
    testing::TempDir dir;
    testing::writeFile(dir / "Tessiva-group.log", testing::record(testing::at(0), "main-app", "hello"));
    std::filesystem::create_directory(dir / "out");
    // The failing store stands first, so the paths from the two behind it show that its exception
    // did not end the call.
    LogManager manager({std::make_shared<FailingStore>(), std::make_shared<FileLogManager>(dir / "Tessiva-group.log"),
                        std::make_shared<CountingStore>()});
    testing::ScopedLogCapture capture;
    auto paths = manager.saveLogs(LogSubsystemSelector::whole(), dir / "out", {});
    // Sorting frees the check from the order of the stores; an absolute path begins with '/',
    // which sorts before "a".
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{dir / "out" / "Tessiva-group.log", "a", "b"}));
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_TRUE(capture.texts()[0].ends_with("FailingStore Failed to save logs: the disk went away"))
        << capture.texts()[0];
}

TEST(LogManager, WithoutStoresReturnsNothingAndLogsNothing) {
    testing::ScopedLogCapture capture;
    EXPECT_TRUE(LogManager().saveLogs(LogSubsystemSelector::all(), "/nonexistent", {}).empty());
    EXPECT_TRUE(LogManager::shared()->saveLogs(LogSubsystemSelector::whole(), "/nonexistent", {}).empty());
    LogManager::shared()->resetLog();
    EXPECT_TRUE(capture.texts().empty());
}

TEST(LogManager, DefaultResetOnlySaysSoAndResetsRunInOrder) {
    testing::ScopedLogCapture capture;
    LogManager manager({std::make_shared<CountingStore>(), std::make_shared<CountingStore>()});
    manager.resetLog();
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"I: (LogManagerProtocol) Do nothing",
                                                         "I: (LogManagerProtocol) Do nothing"}));
}

TEST(LogManager, SharedCanBeReplaced) {
    auto previous = LogManager::shared();
    auto replacement = std::make_shared<LogManager>(LogManager::Stores{std::make_shared<CountingStore>()});
    LogManager::setShared(replacement);
    // Both paths come from the single CountingStore. A failed EXPECT does not leave the test, so
    // the previous manager is still put back.
    EXPECT_EQ(LogManager::shared()->saveLogs(LogSubsystemSelector::whole(), "", {}).size(), 2u);
    LogManager::setShared(previous);
}

}  // namespace
}  // namespace tessiva
