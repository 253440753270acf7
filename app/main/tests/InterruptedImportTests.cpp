// The main program stopped in the middle of a settings import, between the begin and the
// commit of its filter database transaction: by kill -9 (the next start must undo the
// transaction from its savepoint before anything uses the database) and by SIGTERM (the
// program must let the transaction end before it stops). Either way the user rules are
// never left half replaced, and the blockers never show what the transaction had not
// committed.
#include <gtest/gtest.h>
#include <signal.h>

#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>

#include "app/main/tests/MainProgramProcess.h"
#include "app/main/tests/StoredUserRules.h"
#include "flm/library/tests/LoopbackServer.h"
#include "app/storage/blockers/SafariBlockerType.h"
#include "app/storage/folders/FileStorage.h"
#include "platform/preferences/PreferenceValue.h"
#include "testsupport/IsolatedNetwork.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using flm::library::testing::LoopbackServer;
using mainprogram::MainProgram;

class InterruptedImportTest : public mainprogram::MainProgramTest {
protected:
    // A settings archive of a user-rules entry (`enabled` and the given rules) and preferences.
    // `extraEntry`, when given, is one more blocking-filter payload in the archive.
    fs::path userRulesArchive(const std::string& name, bool enabled, const std::vector<std::string>& rules,
                              const std::string& extraEntry = {}) const {
        const fs::path folder = dir / (name + "-entries");
        fs::create_directories(folder);
        const std::string manifest =
            R"("manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, "settingsType": )";
        std::ofstream out(folder / "rules.json");
        out << "{" << manifest << R"("blockingFilters"}, "payload": {"filterId": -1, "enabled": )"
            << (enabled ? "true" : "false") << R"(, "rules": [)";
        for (size_t i = 0; i < rules.size(); ++i) out << (i ? "," : "") << R"({"ruleText": ")" << rules[i] << R"("})";
        out << "]}}";
        out.close();
        std::ofstream(folder / "preferences.json") << "{" << manifest << R"("preferences"}, "payload": {"quitOption": 0}})";
        std::string entries = "rules.json preferences.json";
        if (!extraEntry.empty()) {
            std::ofstream(folder / "extra.json") << "{" << manifest << R"("blockingFilters"}, "payload": )" << extraEntry
                                                 << "}";
            entries += " extra.json";
        }
        const fs::path archive = dir / (name + ".tessivasettings");
        EXPECT_EQ(std::system(("cd '" + folder.string() + "' && zip -q '" + archive.string() + "' " + entries).c_str()),
                  0);
        return archive;
    }
    // An archive of user rules and preferences that sets the automatic updates, the
    // language-specific filters and the group suite's toolbar badge off (`off`), or names
    // none of them (so that an import leaves them absent). No start writes these keys.
    fs::path sideArchive(bool off) const {
        const std::string name = off ? "off" : "on";
        const fs::path folder = dir / ("side-" + name);
        fs::create_directories(folder);
        const std::string manifest =
            R"("manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, "settingsType": )";
        std::ofstream(folder / "rules.json") << "{" << manifest
                                             << R"("blockingFilters"}, "payload": {"filterId": -1, "enabled": true,)"
                                             << R"( "rules": [{"ruleText": "||side-)" << name << R"(.example^"}]}})";
        std::ofstream(folder / "preferences.json")
            << "{" << manifest << R"("preferences"}, "payload": {"quitOption": 0)"
            << (off ? R"(, "autoFiltersUpdate": false, "languageSpecific": false, "showSafariToolbarBadge": false)" : "")
            << "}}";
        const fs::path archive = dir / ("side-" + name + ".tessivasettings");
        fs::remove(archive);
        EXPECT_EQ(std::system(("cd '" + folder.string() + "' && zip -q '" + archive.string() +
                               "' rules.json preferences.json").c_str()),
                  0);
        return archive;
    }
    // The main program's own domain (in its container) and the group suite's.
    platform::PreferenceDictionary domain(bool group) const {
        const fs::path file = group ? groupFolder() / "Library/Preferences/ZX9R4KDLQW.com.brakvel.safari.Brakvel.json"
                                    : home / "com.brakvel.safari.Brakvel/Library/Preferences/com.brakvel.safari.Brakvel.json";
        return fs::exists(file) ? platform::decodePreferences(tessiva::testing::readFile(file))
                                : platform::PreferenceDictionary{};
    }
    std::string userRulesInTheDatabase() const {
        // The live folder's, not one a restore set aside beside it.
        return mainprogram::storedUserRulesText(groupFolder() / FileStorageOrigin::filters().path() / "bkflm_standard.db");
    }
    // Which side's archive each store shows: "off", "on", or what is mixed.
    std::string sides() const {
        const auto app = domain(false);
        const auto group = domain(true);
        const auto side = [](bool off) { return std::string(off ? "off" : "on"); };
        const std::string rules = userRulesInTheDatabase();
        return "autoFiltersUpdate " + side(app.count("autoFiltersUpdate")) + ", languageSpecific " +
               side(app.count("languageSpecific")) + ", showSafariToolbarBadge " +
               side(group.count("showSafariToolbarBadge")) + ", database " +
               (rules.find("side-off") != std::string::npos ? "off"
                : rules.find("side-on") != std::string::npos ? "on"
                                                             : "neither: " + rules);
    }
    static std::string allOn(const std::string& side) {
        return "autoFiltersUpdate " + side + ", languageSpecific " + side + ", showSafariToolbarBadge " + side +
               ", database " + side;
    }

    // The script of a headless start that imports the whole archive; `onboarded`: the
    // person has finished onboarding, so protection and the updates run meanwhile.
    fs::path importScript(const fs::path& archive, bool onboarded = false) const {
        const fs::path script = dir / (archive.stem().string() + "-import.txt");
        std::ofstream(script) << (onboarded ? "complete onboarding\n" : "") << "panel " << archive.string() << "\n"
                              << "call SettingsService.SelectFile\n"
                              << "call SettingsService.ImportSettings " << mainprogram::stringRequest(archive.string())
                              << "\n"
                              << "call SettingsService.ImportSettingsConfirm 0801\n";
        return script;
    }
    std::vector<fs::path> savepoints() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            if (entry.path().filename().string().find(".savepoint-") != std::string::npos) found.push_back(entry.path());
        }
        return found;
    }
    std::string customBlockerRules() const {
        FiltersStorageImpl converted(
            std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(groupFolder())));
        return tessiva::testing::readFile(
            converted.fileURL(std::string(ruleFileName(SafariBlockerType::custom)), FileExtension("json")));
    }

    // The user's own four rules (and `extraEntry`, when given), imported and committed.
    void importTheUsersRules(const std::string& extraEntry = {}) {
        MainProgram program(home, runtime,
                            {"--headless-script", importScript(userRulesArchive("mine", true, kept, extraEntry)).string()});
        ASSERT_TRUE(logReaches(program, 0, "Commit transaction succeeded")) << log();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
    // A second import that disables the user rules and replaces them by many others,
    // started and stopped by `signal` once its transaction has begun.
    void interruptAnotherImport(int signal) {
        std::vector<std::string> others;
        for (int i = 0; i < 20000; ++i) others.push_back("||other-" + std::to_string(i) + ".example^");
        const fs::path script = importScript(userRulesArchive("other", false, others));
        from = log().size();
        MainProgram program(home, runtime, {"--headless-script", script.string()});
        ASSERT_TRUE(logReaches(program, from, "Begin transaction succeeded")) << log().substr(from);
        program.signal(signal);
        stopStatus = program.wait();
    }

    // The next start, until the blockers show the database: the update it owes has ended,
    // or it owes none.
    void restartUntilTheBlockersAreUpToDate() {
        const size_t start = log().size();
        MainProgram program(home, runtime);
        ASSERT_TRUE(logReaches(program, start, "[Safari] The blockers ")) << log().substr(start);
        if (log().find("[Safari] The blockers owe an update", start) != std::string::npos) {
            ASSERT_TRUE(logReaches(program, start, "Safari filters update ended (ID: 1)")) << log().substr(start);
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }

    const std::vector<std::string> kept = {"||kept-one.example^", "||kept-two.example^", "kept-three.example##.ad",
                                           "@@||kept-four.example^"};
    size_t from = 0;
    int stopStatus = 0;
};

TEST_F(InterruptedImportTest, KilledInTheImportsTransactionTheNextStartRestoresTheSavepointBeforeItsUpdate) {
    importTheUsersRules();
    interruptAnotherImport(SIGKILL);
    ASSERT_EQ(log().find("Commit transaction succeeded", from), std::string::npos)
        << "the kill must land inside the transaction\n" << log().substr(from);
    ASSERT_FALSE(savepoints().empty()) << "the killed import left its savepoint";

    const size_t start = log().size();
    MainProgram program(home, runtime);
    ASSERT_TRUE(logReaches(program, start, "Safari filters update ended (ID: 1)")) << log().substr(start);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(), 0);

    const std::string text = log().substr(start);
    const auto restored = text.find("was left open by an earlier stop and never committed: the database is restored");
    ASSERT_NE(restored, std::string::npos) << text;
    EXPECT_LT(restored, text.find("Safari filters update started (ID: 1)")) << text;
    EXPECT_TRUE(savepoints().empty());
    const std::string rules = customBlockerRules();
    for (const char* domain : {"kept-one", "kept-two", "kept-three", "kept-four"}) {
        EXPECT_NE(rules.find(domain), std::string::npos) << domain;
    }
    EXPECT_EQ(rules.find("other-1"), std::string::npos);
}

TEST_F(InterruptedImportTest, ASignalInTheImportsTransactionLetsItEndBeforeTheProgramStops) {
    importTheUsersRules();
    interruptAnotherImport(SIGTERM);
    EXPECT_EQ(stopStatus, 0);
    const std::string text = log().substr(from);
    const auto waited = text.find("Tessiva stops once the open transaction of the filter database has ended");
    const auto ended = text.find(" transaction succeeded", text.find("Begin transaction succeeded") + 1);
    ASSERT_NE(waited, std::string::npos) << text;
    ASSERT_NE(ended, std::string::npos) << text;
    EXPECT_LT(ended, text.find("Tessiva stopped")) << text;
    EXPECT_TRUE(savepoints().empty());
}

// An import held open by the download of a custom filter, and the program killed in it:
// no update ran on what the transaction had not committed, so after the next start the
// blockers show the database the savepoint gave back, the user's own list of that address
// included. An import fetches only from public addresses, so the list's server sits on
// one in a network namespace with no way out.
TEST_F(InterruptedImportTest, NoUpdateReadsAnImportThatHasNotCommittedAndTheBlockersMatchTheRestoredDatabase) {
    // Outside every private, loopback, documentation and reserved range.
    testing::IsolatedNetwork network("203.0.114.7");
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    LoopbackServer server("203.0.114.7");
    // Fetched just now, so no update asks for it before the import does.
    importTheUsersRules(R"({"filterId": 1000, "custom": true, "enabled": true, "trusted": false, "name": "Mine",)"
                        R"( "updateTime": )" + std::to_string(std::time(nullptr)) + R"(, "subscriptionUrl": ")" +
                        server.url("/held.txt") + R"(", "rules": [{"ruleText": "||held-mine.example^"}]})");
    server.hang("/held.txt");
    const std::string held = R"({"filterId": 1000, "custom": true, "enabled": true, "trusted": true, "name": "Held",)"
                             R"( "subscriptionUrl": ")" + server.url("/held.txt") + R"(", "rules": []})";
    const fs::path script = importScript(userRulesArchive("held", false, {"||other-1.example^"}, held), true);
    from = log().size();
    {
        MainProgram program(home, runtime, {"--headless-script", script.string()});
        server.waitForHit("/held.txt");
        // The update this start owes was scheduled or under way when the import began: it
        // waits for the transaction, or it runs and ends inside it.
        // On a busy machine the import's transaction may begin only after that update ended.
        for (;;) {
            const std::string text = log().substr(from);
            if (text.find("Begin transaction succeeded") != std::string::npos &&
                (text.find("[Safari] A transaction of the filter database opens") != std::string::npos ||
                 text.find("Safari filters update ended") != std::string::npos))
                break;
            ASSERT_TRUE(program.running()) << text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string text = log().substr(from);
        const auto begun = text.find("Begin transaction succeeded");
        ASSERT_NE(begun, std::string::npos) << text;
        EXPECT_NE(text.find("[Safari] A transaction of the filter database opens"), std::string::npos) << text;
        EXPECT_EQ(text.find("Safari filters update started", begun), std::string::npos) << text;
        program.signal(SIGKILL);
        program.wait();
    }
    ASSERT_EQ(log().find("Commit transaction succeeded", from), std::string::npos) << log().substr(from);
    // What the next start asks of the list is answered.
    server.set("/held.txt", "||held-mine.example^\n");

    const size_t restart = log().size();
    restartUntilTheBlockersAreUpToDate();
    EXPECT_NE(log().find("the database is restored from its savepoint", restart), std::string::npos)
        << log().substr(restart);
    const std::string rules = customBlockerRules();
    for (const char* domain : {"kept-one", "kept-two", "kept-three", "kept-four", "held-mine"}) {
        EXPECT_NE(rules.find(domain), std::string::npos) << domain;
    }
    EXPECT_EQ(rules.find("other-1"), std::string::npos);
}

// kill -9 at points of an import picked at random from the lines it logs on its way: each
// following start has the preferences and the filter database of before the import, or
// both of after, never the cleared preferences with the database of before.
TEST_F(InterruptedImportTest, KilledAnywhereInAnImportTheNextStartHasThePreferencesAndTheDatabaseOfOneSide) {
    const fs::path archives[] = {sideArchive(true), sideArchive(false)};
    {
        MainProgram program(home, runtime, {"--headless-script", importScript(archives[0]).string()});
        ASSERT_TRUE(logReaches(program, 0, "Commit transaction succeeded")) << log();
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
    ASSERT_EQ(sides(), allOn("off"));

    const char* const points[] = {"Tessiva settings import started", "Begin transaction succeeded",
                                  "[FLM] removeFilters() start",     "[FLM] removeFilters() end",
                                  "Importing Blocking Filter started", "Importing Preferences started",
                                  "Importing Preferences finished",  "Commit transaction succeeded"};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::string now = "off";
    int committed = 0;
    for (int run = 0; run < 20; ++run) {
        const std::string target = now == "off" ? "on" : "off";
        const char* point = points[random() % std::size(points)];
        SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(run) + ", killed after \"" + point +
                     "\" of an import from " + now + " to " + target);
        from = log().size();
        {
            MainProgram program(home, runtime,
                                {"--headless-script", importScript(archives[target == "off" ? 0 : 1]).string()});
            ASSERT_TRUE(logReaches(program, from, point)) << log().substr(from);
            program.signal(SIGKILL);
            program.wait();
        }
        const size_t restart = log().size();
        {
            MainProgram program(home, runtime);
            ASSERT_TRUE(logReaches(program, restart, "[Safari] The blockers ")) << log().substr(restart);
            program.signal(SIGTERM);
            EXPECT_EQ(program.wait(), 0);
        }
        const std::string found = sides();
        ASSERT_TRUE(found == allOn(now) || found == allOn(target))
            << found << "\n" << platform::encodePreferences(domain(false)) << "\n" << log().substr(from);
        if (found == allOn(target)) ++committed;
        now = found == allOn(target) ? target : now;
    }
    RecordProperty("committed", committed);
}

}  // namespace
}  // namespace tessiva::app
