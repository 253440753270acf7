// The main program started with a small bound on its log file: its start and first update
// pass the bound, the file rotates into one backup while the program (and the login helper
// beside it) go on writing, and nothing is cut.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "app/main/tests/MainProgramProcess.h"
#include "shared/logger/handlers/ProgramLogging.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class LogRotationProgramTest : public mainprogram::MainProgramTest {
protected:
    void SetUp() override {
        MainProgramTest::SetUp();
        ::setenv(kLogRotationSizeVariable, std::to_string(kBound).c_str(), 1);  // the programs started here
    }
    void TearDown() override {
        ::unsetenv(kLogRotationSizeVariable);
        MainProgramTest::TearDown();
    }
    fs::path backupFile() const { return FileLogHandler::backupPath(logFile().string()); }
    std::string backup() const {
        std::error_code ec;
        return fs::exists(backupFile(), ec) ? tessiva::testing::readFile(backupFile()) : std::string();
    }

    static constexpr int64_t kBound = 4096;  // the smallest; a start alone writes more
};

TEST_F(LogRotationProgramTest, TheRunningProgramRotatesItsLogAtTheBound) {
    MainProgram program(home, runtime);
    // The first start's own records pass the bound.
    for (;;) {
        if (backup().find("It needs to be rotated.") != std::string::npos) break;
        ASSERT_TRUE(program.running()) << log();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);

    const std::string old = backup(), live = log();
    EXPECT_EQ(old.substr(0, 1), "\x1e") << "the backup starts with a whole record";
    EXPECT_NE(old.find("] I: (FileLogHandler) Log file size is "), std::string::npos) << old;
    EXPECT_NE(live.find("] I: (FileLogHandler) Log file has been rotated\n"), std::string::npos) << live.substr(0, 400);
    EXPECT_EQ(live.substr(0, 1), "\x1e");
    EXPECT_NE(live.find("Tessiva stopped"), std::string::npos) << "records go on after the rotation";
    // Bounded: the live file never holds much more than the bound, and no second backup.
    EXPECT_LT(fs::file_size(logFile()), static_cast<uintmax_t>(2 * kBound));
    for (const auto& entry : fs::directory_iterator(logFile().parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "Tessiva-group.log" || name == "Tessiva-group.1.log") << name;
    }
}

}  // namespace
}  // namespace tessiva::app
