// The main program as a user runs it, attacked where the blockers a browser loads could
// silently differ from the filter database and the user rules: a compile that keeps
// failing, a change the program was stopped before applying, protection switched off and
// on, a damaged engine text, an emptied database, a second program on the same data,
// a stop signal in the first instant. Each time the log must say which blocker is stale
// and why, and a later start (or a retry) must bring the blockers back in line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "app/main/tests/MainProgramProcess.h"
#include "app/pipeline/host/ContentBlockerHostSetup.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "engine/ConverterRuleParser.h"
#include "engine/WebExtension.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "testsupport/CapturingLogHandler.h"
#include "xpc/tests/support/XpcTestSupport.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class StaleBlockerTest : public mainprogram::MainProgramTest {
protected:
    std::shared_ptr<FiltersStorageImpl> converted() const {
        return std::make_shared<FiltersStorageImpl>(
            std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(groupFolder())));
    }
    fs::path ruleFile(SafariBlockerType type) const {
        return converted()->fileURL(std::string(ruleFileName(type)), FileExtension("json"));
    }
    // The blockers as a browser would find them now.
    std::shared_ptr<platform::ContentBlockerHost> blockers() const {
        static const platform::UserDefaults noSettings("checks", groupFolder().parent_path() / "check-settings");
        return makeContentBlockerHost(*converted(), ContentBlockerHostPaths::inGroupFolder(groupFolder()), noSettings);
    }
    void expectEveryBlockerCompiledFromItsRuleFile() const {
        tessiva::testing::ScopedLogCapture quiet(LogLevel::info);
        auto host = blockers();
        for (auto type : allSafariBlockerTypes()) {
            if (type == SafariBlockerType::advanced) continue;
            EXPECT_TRUE(host->isCompiledFromRuleFile(std::string(bundleIdentifier(type)))) << rawValue(type);
        }
    }
    std::unique_ptr<engine::WebExtension> engine() const {
        return std::make_unique<engine::WebExtension>(
            converted()->originDir(), std::make_shared<engine::ConverterRuleParser>(converter::SafariVersion::autodetect()));
    }

    // Starts the program and waits for its update `id` to end ("ended" or "failed").
    std::unique_ptr<MainProgram> startUntil(const std::string& line) {
        const size_t from = log().size();
        auto program = std::make_unique<MainProgram>(home, runtime);
        EXPECT_TRUE(logReaches(*program, from, line)) << line << "\n" << log().substr(from);
        return program;
    }
    void stop(MainProgram& program) {
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }

    // The program's compile workers for one blocker, found by their command lines.
    static std::vector<pid_t> workersFor(pid_t parent, const std::string& identifier) {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string statLine;
            std::getline(stat, statLine);
            const auto close = statLine.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream fields(statLine.substr(close + 2));
            std::string state;
            pid_t ppid = 0;
            fields >> state >> ppid;
            if (ppid != parent) continue;
            std::ifstream cmdline(entry.path() / "cmdline");
            const std::string args((std::istreambuf_iterator<char>(cmdline)), {});
            if (args.find("tessiva-filter-compiler") != std::string::npos &&
                args.find(identifier) != std::string::npos) {
                found.push_back(std::stoi(name));
            }
        }
        return found;
    }

    // Every content blocker the log speaks of was reloaded without a compile.
    void expectNoCompile(const std::string& text) const {
        for (auto type : allSafariBlockerTypes()) {
            if (type == SafariBlockerType::advanced) continue;
            const std::string prefix = "Content blocker " + std::string(bundleIdentifier(type)) + ":";
            size_t lines = 0;
            for (auto at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
                const std::string line = text.substr(at, text.find('\n', at) - at);
                EXPECT_NE(line.find("not compiled again"), std::string::npos) << line;
                ++lines;
            }
            EXPECT_GE(lines, 1u) << rawValue(type) << "\n" << text;
        }
    }

    // The extension's answer to a call, past the pushes the program sends meanwhile.
    static std::string replyTo(xpc::test::Program& extension, const std::string& operation) {
        for (;;) {
            auto line = extension.readLine();
            if (!line) return "<ended>";
            if (line->rfind(operation + " ", 0) == 0) return *line;
        }
    }

    static bool stopSignalsBlocked(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0) continue;
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            const unsigned long long stop = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
            return (mask & stop) == stop;
        }
        return false;
    }

    size_t occurrences(const std::string& text, const std::string& what, size_t from = 0) const {
        size_t count = 0;
        for (auto at = text.find(what, from); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }
};

TEST_F(StaleBlockerTest, AFailedCompileFailsTheRunAndAChangeTheProgramDidNotApplyIsAppliedByTheNextStart) {
    const std::string general(bundleIdentifier(SafariBlockerType::general));
    {
        // Every attempt at the general blocker's compile is killed.
        MainProgram program(home, runtime);
        ASSERT_TRUE(logReaches(program, 0, "[Safari] reloadContentBlocker(general) start")) << log();
        while (log().find("Safari filters update failed (ID: 1)") == std::string::npos && program.running()) {
            for (pid_t worker : workersFor(program.pid(), general)) ::kill(worker, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // between looks at the process table
        }
        const std::string text = log();
        EXPECT_NE(text.find("Safari filters update failed (ID: 1): general blocker not reloaded, it keeps its "
                            "previous rules: The filter compiler was killed by signal 9"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("Safari filters update ended (ID: 1)"), std::string::npos);
        EXPECT_TRUE(logReaches(program, 0, "will be tried again in 60 s (retry 1 of 5)"));
        stop(program);
    }
    // The next start owes the update and compiles the general blocker.
    {
        const size_t from = log().size();
        auto program = startUntil("Safari filters update ended (ID: 1)");
        EXPECT_NE(log().find("The blockers owe an update", from), std::string::npos) << log().substr(from);
        ASSERT_TRUE(logReaches(*program, from, "for protocol SafariAPI")) << log().substr(from);

        // A user rule added, and the program killed within the second before its update.
        xpc::test::Program extension({API_CLIENT}, {"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
        ASSERT_EQ(extension.readLine(), "ready");
        extension.send("call addRuleOn https://owed-rule.example/ ||owed-rule.example^$domain=owed-rule.example");
        EXPECT_EQ(replyTo(extension, "addRuleOn"), "addRuleOn - none");
        program->signal(SIGKILL);
        program->wait();
        EXPECT_EQ(log().find("Safari filters update started (ID: 2)", from), std::string::npos);
        extension.finish();
    }
    {
        const size_t from = log().size();
        auto program = startUntil("Safari filters update ended (ID: 1)");
        EXPECT_NE(log().find("The blockers owe an update: 1 change(s)", from), std::string::npos) << log().substr(from);
        stop(*program);
    }
    EXPECT_NE(tessiva::testing::readFile(ruleFile(SafariBlockerType::custom)).find("owed-rule"), std::string::npos);
    expectEveryBlockerCompiledFromItsRuleFile();
}

// Settings imported, and the program stopped before the update the import asked for:
// the next start owes that update, says so and runs it, and the imported user rule
// reaches the custom blocker.
TEST_F(StaleBlockerTest, AnImportTheProgramWasStoppedBeforeApplyingIsAppliedByTheNextStart) {
    stop(*startUntil("Safari filters update ended (ID: 1)"));

    const fs::path folder = dir / "archive";
    fs::create_directories(folder);
    const std::string manifest = R"("manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, "settingsType": )";
    std::ofstream(folder / "rules.json")
        << "{" << manifest << R"("blockingFilters"}, "payload": {"filterId": -1, "enabled": true,)"
        << R"( "rules": [{"ruleText": "||imported-rule.example^"}]}})";
    std::ofstream(folder / "preferences.json") << "{" << manifest << R"("preferences"}, "payload": {"quitOption": 0}})";
    const fs::path archive = dir / "mine.tessivasettings";
    ASSERT_EQ(std::system(("cd '" + folder.string() + "' && zip -q '" + archive.string() + "' rules.json preferences.json").c_str()), 0);
    ASSERT_LT(archive.string().size(), 120u);
    const fs::path script = dir / "import.txt";
    std::ofstream(script) << "panel " << archive.string() << "\n"
                          << "call SettingsService.SelectFile\n"
                          << "call SettingsService.ImportSettings " << mainprogram::stringRequest(archive.string()) << "\n"
                          << "call SettingsService.ImportSettingsConfirm 0801\n";  // the whole archive
    {
        const size_t from = log().size();
        MainProgram program(home, runtime, {"--headless-script", script.string()});
        ASSERT_TRUE(logReaches(program, from, "Commit transaction succeeded")) << log().substr(from);
        // Stopped in the second the update waits for changes to settle.
        stop(program);
        const std::string text = log().substr(from);
        EXPECT_EQ(text.find("Safari filters update started"), std::string::npos) << text;
        EXPECT_NE(text.find("Tessiva stopped"), std::string::npos) << text;
    }
    {
        const size_t from = log().size();
        auto program = startUntil("Safari filters update ended (ID: 1)");
        EXPECT_NE(log().find("The blockers owe an update", from), std::string::npos) << log().substr(from);
        stop(*program);
    }
    EXPECT_NE(tessiva::testing::readFile(ruleFile(SafariBlockerType::custom)).find("imported-rule"), std::string::npos);
    expectEveryBlockerCompiledFromItsRuleFile();
}

TEST_F(StaleBlockerTest, UnchangedBlockersAreNeverCompiledAgainAndADamagedEngineTextIsRebuiltFromTheFilterRules) {
    auto program = startUntil("Safari filters update ended (ID: 1)");
    ASSERT_TRUE(logReaches(*program, 0, "for protocol SafariAPI")) << log();
    const std::string rulesText = tessiva::testing::readFile(engine()->baseURL() / "rules.txt");

    // Protection off and on again: the filters compiled before come back as they were.
    {
        xpc::test::Program extension({API_CLIENT}, {"TESSIVA_HOME=" + home.string(), "XDG_RUNTIME_DIR=" + runtime.string()});
        ASSERT_EQ(extension.readLine(), "ready");
        extension.send("call setProtectionStatus 0");
        EXPECT_EQ(replyTo(extension, "setProtectionStatus").rfind("setProtectionStatus ", 0), 0u);
        ASSERT_TRUE(logReaches(*program, 0, "Protection: disabled")) << log();
        const size_t on = log().size();
        extension.send("call setProtectionStatus 1");
        EXPECT_EQ(replyTo(extension, "setProtectionStatus").rfind("setProtectionStatus ", 0), 0u);
        ASSERT_TRUE(logReaches(*program, on, "Protection: enabled")) << log().substr(on);
        const std::string after = log().substr(on);
        EXPECT_EQ(after.find("not whole"), std::string::npos) << after;
        EXPECT_EQ(after.find("Safari filters update started"), std::string::npos) << after;
        // The general blocker's filter comes back from aside; the others serve a rule
        // file with the same bytes as the placeholder and never changed at all.
        EXPECT_EQ(occurrences(after, "before protection was switched off is back; not compiled again"), 1u) << after;
        expectNoCompile(after);
        extension.finish();
    }
    stop(*program);
    expectEveryBlockerCompiledFromItsRuleFile();

    // A rule file deleted: the next start's update converts again, and the six blockers,
    // unchanged, are reloaded without a compile worker.
    fs::remove(ruleFile(SafariBlockerType::privacy));
    {
        const size_t from = log().size();
        auto next = startUntil("Safari filters update ended (ID: 1)");
        const std::string text = log().substr(from);
        EXPECT_EQ(occurrences(text, "its compiled filter already comes from this rule file; not compiled again"), 6u)
            << text;
        expectNoCompile(text);
        EXPECT_EQ(text.find("does not tell its WebKit version"), std::string::npos);
        stop(*next);
    }

    // The engine's rules text damaged, alone and together with the index: found, and the
    // engine built again from the filter rules with every advanced rule.
    for (bool indexToo : {false, true}) {
        std::string damaged = rulesText;
        damaged.resize(damaged.size() / 3);
        tessiva::testing::writeFile(engine()->baseURL() / "rules.txt", damaged);
        if (indexToo) tessiva::testing::writeFile(engine()->baseURL() / "engine.bin", "FILT");
        const size_t from = log().size();
        auto next = startUntil("Safari filters update ended (ID: 1)");
        const std::string text = log().substr(from);
        EXPECT_NE(text.find(indexToo ? "not rebuilt from" : "rules.txt does not match"), std::string::npos) << text;
        EXPECT_EQ(text.find(engine()->baseURL().string() + " rebuilt"), std::string::npos) << "never from the damaged text";
        stop(*next);
        EXPECT_EQ(tessiva::testing::readFile(engine()->baseURL() / "rules.txt"), rulesText) << indexToo;
        EXPECT_EQ(engine()->filesDamage(), std::nullopt);
    }
}

TEST_F(StaleBlockerTest, AnEmptiedDatabaseIsSetAsideAndTheBlockersKeepTheirRules) {
    stop(*startUntil("Safari filters update ended (ID: 1)"));
    const auto generalBefore = fs::file_size(ruleFile(SafariBlockerType::general));
    fs::path database;
    for (const auto& entry : fs::recursive_directory_iterator(groupFolder())) {
        if (entry.path().filename() == "bkflm_standard.db") database = entry.path();
    }
    ASSERT_FALSE(database.empty());
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "DELETE FROM filter", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);

    const size_t from = log().size();
    auto program = startUntil("Safari filters update ended (ID: 1)");
    const std::string text = log().substr(from);
    EXPECT_NE(text.find("is damaged (it holds none of the catalogue's filters)"), std::string::npos) << text;
    EXPECT_NE(text.find("Default filters enabled"), std::string::npos) << text;
    stop(*program);
    EXPECT_GE(fs::file_size(ruleFile(SafariBlockerType::general)), generalBefore / 2);
    expectEveryBlockerCompiledFromItsRuleFile();
}

TEST_F(StaleBlockerTest, OneProgramPerDataRootWhateverItsRuntimeFolder) {
    MainProgram first(home, runtime);
    ASSERT_TRUE(logReaches(first, 0, "Start App Step 0")) << log();
    const fs::path otherRuntime = dir / "other-run";
    fs::create_directories(otherRuntime);
    fs::permissions(otherRuntime, fs::perms::owner_all, fs::perm_options::replace);
    MainProgram second(home, otherRuntime);
    EXPECT_EQ(second.wait(), 0);
    EXPECT_NE(log().find("Tessiva already runs on the data root " + home.string() + " (pid " +
                         std::to_string(first.pid()) + ", runtime folder " + (runtime / "tessiva").string() + ")"),
              std::string::npos)
        << log();
    EXPECT_EQ(occurrences(log(), "Start App Step 0"), 1u);
    stop(first);
}

TEST_F(StaleBlockerTest, AStopSignalTheInstantAfterStartIsALoggedStop) {
    for (int signal : {SIGTERM, SIGINT}) {
        const size_t from = log().size();
        MainProgram program(home, runtime);
        // The earliest instant the program can answer at all: its main thread has the
        // stop signals blocked (anything earlier is the dynamic loader's own work).
        while (!stopSignalsBlocked(program.pid()) && program.running()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        program.signal(signal);
        EXPECT_EQ(program.wait(), 0) << signal;
        const std::string text = log().substr(from);
        EXPECT_NE(text.find("Tessiva stopping on signal " + std::to_string(signal)), std::string::npos) << text;
        EXPECT_NE(text.find("Tessiva stopped"), std::string::npos) << text;
    }
}

// One hiding rule the user types never takes protection down, whatever the installed
// WebKit makes of it: the update ends with all six blockers compiled, and a rule WebKit
// would drop is refused by name, once, with the reason.
TEST_F(StaleBlockerTest, AUserRuleWithAPseudoClassWebKitDropsCostsNoBlocker) {
    constexpr const char* kRule = "##video:picture-in-picture";
    const bool webKitDrops = !platform::ContentFilterCompiler(dir / "probe").keepsHidingSelector("video:picture-in-picture");
    stop(*startUntil("Safari filters update ended (ID: 1)"));

    // Typed into the user-rules editor: the page's call, made by the headless script.
    const fs::path script = dir / "add-rule.txt";
    std::ofstream(script) << "call UserRulesService.AddUserRule " << mainprogram::stringRequest(kRule) << "\n";
    const size_t from = log().size();
    auto program = std::make_unique<MainProgram>(home, runtime, std::vector<std::string>{"--headless-script", script.string()});
    ASSERT_TRUE(logReaches(*program, from, "Script call UserRulesService.AddUserRule answered")) << log().substr(from);
    const size_t added = log().find("Script call UserRulesService.AddUserRule answered", from);
    ASSERT_TRUE(logReaches(*program, added, "Safari filters update ended")) << log().substr(from);
    stop(*program);

    const std::string text = log().substr(added);
    EXPECT_EQ(log().find("Safari filters update failed", from), std::string::npos) << log().substr(from);
    EXPECT_EQ(text.find("refused by WebKit"), std::string::npos) << text;
    const std::string named = std::string("[Safari] user rule not converted: ") + kRule + " (";
    if (webKitDrops) {
        EXPECT_EQ(occurrences(text, named), 1u) << text;
        EXPECT_NE(text.find(named + "Unsupported pseudo-class :picture-in-picture: the installed WebKit "),
                  std::string::npos)
            << text;
        EXPECT_EQ(tessiva::testing::readFile(ruleFile(SafariBlockerType::custom)).find("picture-in-picture"),
                  std::string::npos);
    } else {
        EXPECT_EQ(text.find(named), std::string::npos) << text;
        EXPECT_NE(tessiva::testing::readFile(ruleFile(SafariBlockerType::custom)).find("picture-in-picture"),
                  std::string::npos);
    }
    expectEveryBlockerCompiledFromItsRuleFile();
}

}  // namespace
}  // namespace tessiva::app
