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
#include "testsupport/TempDir.h"

extern char** environ;

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;

class MainProgram {
public:
    MainProgram(const fs::path& home, const fs::path& runtime) {
        std::vector<std::string> env = {"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()};
        // The rest of the environment, without a display: the program runs headless.
        const auto replaced = [](const std::string& entry) {
            for (const char* name : {"TESSIVA_HOME=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="}) {
                if (entry.rfind(name, 0) == 0) return true;
            }
            return false;
        };
        for (char** e = environ; *e; ++e) {
            if (!replaced(*e)) env.emplace_back(*e);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string program = std::string(TESSIVA_BUNDLE_DIR) + "/bin/tessiva";
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0) << program;
    }
    ~MainProgram() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    int wait() {
        if (!exited_) {
            ::waitpid(pid_, &status_, 0);
            exited_ = true;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
    }
    void signal(int number) { ::kill(pid_, number); }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

class MainProgramFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    fs::path groupFolder() const { return home / "group"; }
    fs::path logFile() const {
        return groupFolder() / FileStorageOrigin::logs().path() / std::string(kSharedLogFileName);
    }
    std::string log() const {
        std::error_code ec;
        return fs::exists(logFile(), ec) ? testing::readFile(logFile()) : std::string();
    }

    // Waits until the log, from `from` on, holds `line`; false when the program ended
    // first. The test's time-out bounds the wait.
    bool logReaches(MainProgram& program, size_t from, const std::string& line) {
        for (;;) {
            const std::string text = log();
            if (text.size() > from && text.find(line, from) != std::string::npos) return true;
            if (!program.running()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Starts the program, waits for `line` and kills it with SIGKILL.
    void killAt(const std::string& line) {
        const size_t from = log().size();
        MainProgram program(home, runtime);
        ASSERT_TRUE(logReaches(program, from, line)) << line << "\n" << log().substr(from);
        program.signal(SIGKILL);
        program.wait();
    }

    testing::TempDir dir{"main-program"};
    fs::path home = dir / "home";
    fs::path runtime = dir / "run";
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
        for (size_t at = log().find("filters pipeline starting"); at != std::string::npos;
             at = log().find("filters pipeline starting", at + 1)) {
            ++starts;
        }
        EXPECT_EQ(starts, 1u) << "the second start must not run the pipeline";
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
