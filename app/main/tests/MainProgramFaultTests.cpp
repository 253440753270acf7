// The main program as a user runs it, stopped with kill -9 at several points of its
// first update and started again: the next start must bring every compiled blocker and
// the engine back to what the rule files say. A second start on the same home must
// hand over to the running one instead of doing the work again.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "engine/ConverterRuleParser.h"
#include "engine/WebExtension.h"
#include "shared/logger/handlers/ProgramLogging.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Orphans.h"
#include "app/main/tests/MainProgramProcess.h"
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class MainProgramFaultTest : public mainprogram::MainProgramTest {
protected:
    // Starts the program, waits for `line` and kills it with SIGKILL: nothing it started
    // but the login helper (which outlives it by design) runs on after it.
    void killAt(const std::string& line) {
        const testing::Subreaper subreaper;
        const auto before = testing::children();
        const size_t from = log().size();
        MainProgram program(home, runtime);
        ASSERT_TRUE(logReaches(program, from, line)) << line << "\n" << log().substr(from);
        program.signal(SIGKILL);
        program.wait();
        auto ignored = before;
        for (const pid_t child : testing::children()) {
            std::error_code ec;
            if (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", ec).filename() == "tessiva-login-helper")
                ignored.insert(child);
        }
        testing::reapNewChildren(ignored);
    }
};

TEST_F(MainProgramFaultTest, KilledAtEveryStageOfTheFirstUpdateTheNextStartRepairsAll) {
    // Killed while converting; a second start meanwhile hands over and does nothing.
    {
        MainProgram first(home, runtime);
        ASSERT_TRUE(logReaches(first, 0, "[Safari] convertRulesAndSave start (ID: 1)")) << log();
        MainProgram second(home, runtime);
        EXPECT_EQ(second.wait(), 0);
        EXPECT_NE(log().find("already runs for this user"), std::string::npos);
        size_t starts = 0;
        for (size_t at = log().find("Start App Step 0"); at != std::string::npos;
             at = log().find("Start App Step 0", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, 1u) << "the second start must not start the application";
        first.signal(SIGKILL);
        first.wait();
    }
    // Killed during WebKit's compile of the general blocker, then after the first
    // blocker is compiled: each time every rule file may exist already.
    const size_t beforeCompileKill = log().size();
    killAt("[Safari] reloadContentBlocker(general) start");
    killAt(") end, elapsed");
    EXPECT_NE(log().find("[Safari] Protection is not whole: the compiled general blocker", beforeCompileKill),
              std::string::npos)
        << log().substr(beforeCompileKill);

    // The last start runs to the end.
    const size_t from = log().size();
    MainProgram last(home, runtime);
    ASSERT_TRUE(logReaches(last, from, "Safari filters update ended (ID: 1)")) << log().substr(from);
    last.signal(SIGTERM);
    EXPECT_EQ(last.wait(), 0);

    // Every compiled blocker comes from the rule file on disk, and the engine loads
    // without needing a repair.
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    auto converted = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(groupFolder())));
    const platform::UserDefaults noSettings("checks", groupFolder().parent_path() / "check-settings");
    auto host = makeContentBlockerHost(*converted, ContentBlockerHostPaths::inGroupFolder(groupFolder()), noSettings);
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        EXPECT_TRUE(host->isCompiledFromRuleFile(std::string(bundleIdentifier(type)))) << rawValue(type);
    }
    engine::WebExtension engine(converted->originDir(),
                                std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    EXPECT_TRUE(engine.hasEngine());
    EXPECT_FALSE(logs.contains("refused"));
    EXPECT_TRUE(fs::exists(engine.baseURL() / "rules.txt"));
}

}  // namespace
}  // namespace tessiva::app
