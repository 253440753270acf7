// The application's filter-list manager service over the real library: filters
// installed, enabled, updated from a loopback server, user rules and custom filters,
// a changed catalogue, a transaction rolled back, and a first start offline.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "flm/client/FLM.h"
#include "flm/client/FrameworkLibrary.h"
#include "flm/library/tests/LoopbackServer.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm {
namespace {

using library::testing::LoopbackServer;

// Keeps what the service reports, for the tests to read after an update. The mutex and the atomic
// counter allow the callbacks to arrive on a thread other than the test's.
class RecordingDelegate : public FLMDelegate {
public:
    void onFatalError(FLMProtocol&) override { ++fatalErrors; }
    void didUpdateFilters(const FiltersUpdateOutcome& outcome) override {
        std::lock_guard lock(mutex);
        updates.push_back(outcome);
    }
    void didPullMetadata(const std::exception_ptr& error) override {
        std::lock_guard lock(mutex);
        pullFailures.push_back(error != nullptr);
    }
    // Returns a copy, so the caller can examine it without holding the lock. Before any update
    // this is a default outcome, which is why tests check succeeded() before they read the result.
    FiltersUpdateOutcome lastUpdate() {
        std::lock_guard lock(mutex);
        return updates.empty() ? FiltersUpdateOutcome{} : updates.back();
    }
    // Whether the last pull failed; none before any pull.
    std::optional<bool> lastPullFailed() {
        std::lock_guard lock(mutex);
        if (pullFailures.empty()) return std::nullopt;
        return pullFailures.back();
    }

    std::mutex mutex;
    std::vector<FiltersUpdateOutcome> updates;
    std::vector<bool> pullFailures;
    std::atomic<int> fatalErrors{0};
};

// Wraps comma-joined entries in a catalogue whose groups and tag are the same each time, so two
// catalogues in a test differ just in their filters.
std::string catalogue(const std::string& filters) {
    return R"({"groups": [{"groupId": 1, "groupName": "Ad blocking"}, {"groupId": 2, "groupName": "Privacy"}],
               "tags": [{"tagId": 1, "keyword": "recommended"}], "filters": [)" +
           filters + "]}";
}

// The name and path go into the JSON unescaped, so they must not contain quotes or backslashes.
std::string entry(const LoopbackServer& s, int id, int group, const std::string& name, const std::string& path) {
    return R"({"filterId": )" + std::to_string(id) + R"(, "groupId": )" + std::to_string(group) + R"(, "name": ")" + name +
           R"(", "downloadUrl": ")" + s.url(path) + R"(", "tags": [1], "trusted": true})";
}

// Runs the real service against a loopback server, with its database under `dir`. Members are
// destroyed in reverse order, so `flm`, declared last, goes before the delegate, the server and
// the folder it uses. A second service on the same folder finds the data the first one stored,
// which is how the tests play a restart.
class ClientEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.set("/filters.json", catalogue(entry(server, 2, 1, "Ads", "/ads.txt") + "," +
                                                          entry(server, 3, 2, "Trackers", "/trackers.txt")));
        server.set("/filters_i18n.json", R"({"groups": {"2": {"de": {"name": "Privatsphäre"}}}})");
        server.set("/ads.txt", "! Title: Ads\n! Version: 1\n||ads.example^\n##.banner\n");
        // This list ends its lines with CR LF and the other one with LF, so both endings pass
        // through the whole path.
        server.set("/trackers.txt", "! Title: Trackers\r\n||track.example^\r\n||pixel.example^\r\n");
        std::filesystem::create_directories(dir / "shipped");
    }

    FLM& service(const std::string& shipped, const std::string& metadataUrl) {
        FLM::Config cfg;
        cfg.dbDirPath = (dir / "data" / "flm").string();
        cfg.defaultDbDirPath = shipped;
        cfg.metadataUrl = metadataUrl;
        cfg.i18nURL = server.url("/filters_i18n.json");
        cfg.locale = "en";
        cfg.autoLiftUpDatabase = true;
        cfg.filtersCompilationPolicyConstants = {"brakvel_ext_safari"};
        cfg.appName = "Tessiva";
        cfg.version = "3.0";
        FLM::Environment env;
        env.loadFramework = [] { return FrameworkLibrary::load(TESSIVA_FLM_LIBRARY); };
        env.clock = clock;
        env.files = files;
        // The new service is built before the old one is released, so a test that restarts on the
        // same folder must call flm.reset() first. References returned earlier are dead
        // afterwards. `files` is copied into the environment above, so a test that replaces its
        // operations has to do so before this call.
        flm = std::make_unique<FLM>(cfg, delegate, env);
        return *flm;
    }
    FLM& service() { return service((dir / "shipped").string(), server.url("/filters.json")); }

    // Indexing the result with an id that isn't active yields an empty entry, just like a filter
    // without rules. Use count() to check that a filter is absent.
    std::map<int64_t, ActiveFilterInfo> active() {
        std::map<int64_t, ActiveFilterInfo> out;
        for (auto& info : flm->getActiveRulesInfo()) out[info.filterId] = info;
        return out;
    }
    // The update runs from a queue; draining it means the delegate has the outcome by the time
    // this returns.
    void fullUpdate(bool pull) {
        flm->updateFilters(true, pull);
        flm->drainUpdateQueue();
    }

    tessiva::testing::TempDir dir{"flm-e2e"};
    LoopbackServer server;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    FileOperations files = FileOperations::real();
    std::unique_ptr<FLM> flm;
};

TEST_F(ClientEndToEndTest, InstallEnableUpdateAndReadRules) {
    auto& f = service();
    fullUpdate(true);
    EXPECT_EQ(delegate->lastPullFailed(), false);
    ASSERT_TRUE(delegate->lastUpdate().succeeded()) << delegate->lastUpdate().errorDescription();

    const auto all = f.getAllFilters();
    std::vector<int64_t> ids;
    for (const auto& info : all) ids.push_back(info.filterId);
    // The pull makes the filters known without installing them, and the user rules appear in the
    // same list, ahead of the catalogue's filters.
    EXPECT_EQ(ids, (std::vector<int64_t>{f.constants().userRulesId, 2, 3}));

    f.setIndexFilters({2, 3}, true);
    f.setFilters({2, 3}, true);
    f.updateFiltersByIds({2, 3}, true, false);
    flm->drainUpdateQueue();
    ASSERT_TRUE(delegate->lastUpdate().succeeded());
    EXPECT_EQ(delegate->lastUpdate().result->updatedList.size(), 2u);

    auto rules = active();
    // The active rules leave out the title and version lines, which getFilterRules below does
    // return.
    EXPECT_EQ(rules[2].rules, (std::vector<std::string>{"||ads.example^", "##.banner"}));
    EXPECT_EQ(rules[3].rules, (std::vector<std::string>{"||track.example^", "||pixel.example^"}));
    EXPECT_EQ(rules[2].groupId, 1);
    EXPECT_TRUE(f.isFilterEnabled(2));
    EXPECT_TRUE(f.isIndexFilterInstalled(3));

    // Disables one rule by its text. The other rules of the filter aren't named and stay enabled,
    // and the disabled one is still listed, marked false.
    EXPECT_TRUE(f.setRules({"##.banner"}, 2, false));
    EXPECT_TRUE(f.hasDisabledRules(2));
    EXPECT_EQ(active()[2].rules, std::vector<std::string>{"||ads.example^"});
    EXPECT_EQ(f.getFilterRules(2), (std::vector<FilterRule>{{"! Title: Ads", true}, {"! Version: 1", true},
                                                            {"||ads.example^", true}, {"##.banner", false}}));

    f.setFilters({3}, false);
    // A disabled filter is missing from the active rules altogether, not present with an empty
    // list.
    EXPECT_FALSE(active().count(3));
    EXPECT_EQ(delegate->fatalErrors.load(), 0);
}

TEST_F(ClientEndToEndTest, UpdatesApplyNewVersionsAndKeepListsOnFailure) {
    auto& f = service();
    fullUpdate(true);
    f.setIndexFilters({2, 3}, true);
    f.setFilters({2, 3}, true);
    fullUpdate(false);

    server.set("/ads.txt", "! Title: Ads\n! Version: 2\n||ads.example^\n||new.example^\n");
    fullUpdate(false);
    auto outcome = delegate->lastUpdate();
    ASSERT_TRUE(outcome.succeeded());
    // The trackers list was fetched as well, but its text is the same as before, so it isn't among
    // the updated ones.
    ASSERT_EQ(outcome.result->updatedList.size(), 1u);
    EXPECT_EQ(outcome.result->updatedList[0].version, "2");
    EXPECT_EQ(active()[2].rules, (std::vector<std::string>{"||ads.example^", "||new.example^"}));

    // Three ways a download can fail to be a list: an error status, binary data and an HTML page.
    // The binary string is given its length of 8, because a plain literal would end at its first
    // NUL, after three bytes.
    for (auto serve : std::vector<std::function<void()>>{
             [&] { server.set("/ads.txt", "missing", 404); },
             [&] { server.set("/ads.txt", std::string("\x1f\x8b\x08\0\0\0\0\0", 8)); },
             [&] { server.set("/ads.txt", "<!doctype html><title>Captive portal</title>"); }}) {
        serve();
        fullUpdate(false);
        outcome = delegate->lastUpdate();
        // One bad list doesn't fail the update. The failure is noted under that filter's id and
        // address, while the rules and version 2 from the last good download stay in use.
        ASSERT_TRUE(outcome.succeeded());
        ASSERT_EQ(outcome.result->filtersErrors.size(), 1u);
        EXPECT_EQ(outcome.result->filtersErrors[0].filterID, 2);
        EXPECT_EQ(outcome.result->filtersErrors[0].filterURL, server.url("/ads.txt"));
        EXPECT_EQ(active()[2].rules, (std::vector<std::string>{"||ads.example^", "||new.example^"}));
        EXPECT_EQ(f.getFilter(2)->version, "2");
    }
    EXPECT_FALSE(delegate->lastUpdate().result->filtersErrors[0].description.empty());
}

TEST_F(ClientEndToEndTest, UserRulesAndCustomFilters) {
    auto& f = service();
    EXPECT_TRUE(f.isUserRulesEnabled());
    EXPECT_TRUE(f.addUserRule("||mine.example^", false));
    EXPECT_TRUE(f.addUserRule("example.org##.ad", true));
    // The second rule, added with true, comes out ahead of the first.
    EXPECT_EQ(f.getUserRules(), (std::vector<FilterRule>{{"example.org##.ad", true}, {"||mine.example^", true}}));
    EXPECT_TRUE(f.setRules({"example.org##.ad"}, f.constants().userRulesId, false));
    EXPECT_EQ(active()[f.constants().userRulesId].rules, std::vector<std::string>{"||mine.example^"});
    // Removal goes by rule text, so the other rule stays, still disabled.
    EXPECT_TRUE(f.removeUserRules(UserRulesRemoveOption::ruleTexts({"||mine.example^"})));
    EXPECT_EQ(f.getUserRules(), (std::vector<FilterRule>{{"example.org##.ad", false}}));
    f.removeUserRules();
    EXPECT_TRUE(f.getUserRules().empty());

    // Lists of this computer, as the user typed them.
    constexpr auto typed = ListAddressOrigin::typedByUser;
    server.set("/custom.txt", "! Title: My list\n||custom.example^\n");
    const int64_t id = f.installCustomFilter(server.url("/custom.txt"), false, std::nullopt, std::nullopt, typed);
    // Custom filters get ids far above those of this catalogue, 2 and 3, so the two kinds don't
    // collide.
    ASSERT_GE(id, 1'000'000);
    const auto custom = *f.getFilter(id);
    EXPECT_TRUE(custom.isCustom);
    EXPECT_EQ(custom.name, "My list");
    EXPECT_EQ(custom.groupId, f.constants().customGroupId);
    EXPECT_EQ(active()[id].rules, std::vector<std::string>{"||custom.example^"});
    f.updateCustomFilterMetadata(id, "Renamed", true);
    EXPECT_TRUE(f.isFilterTrusted(id));

    // A refused install returns the invalid id and doesn't throw. The three cases are an
    // unsupported scheme, a path the server doesn't have, and a loopback address that wasn't
    // marked as typed by the user.
    EXPECT_EQ(f.installCustomFilter("ftp://lists.example/list.txt", false, std::nullopt, std::nullopt),
              f.constants().invalidFilterId);
    EXPECT_EQ(f.installCustomFilter(server.url("/nothing.txt"), false, std::nullopt, std::nullopt, typed),
              f.constants().invalidFilterId);
    EXPECT_EQ(f.installCustomFilter(server.url("/custom.txt"), false, std::nullopt, std::nullopt),
              f.constants().invalidFilterId)
        << "not typed by the user, so held to the internet";

    // Returns the list's text along with its metadata, and that text is what the install below is
    // given.
    const auto metadata = f.fetchFilterMetadataWithBody(server.url("/custom.txt"), typed);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->first.name, "My list");
    const int64_t pasted = f.installCustomFilterFromString(server.url("/custom.txt"), std::chrono::system_clock::now(),
                                                           true, false, metadata->second, "Pasted", std::nullopt);
    // The title passed to the install wins over "My list", the one in the text.
    EXPECT_EQ(f.getFilter(pasted)->name, "Pasted");

    EXPECT_TRUE(f.removeCustomFilters({id}));
    EXPECT_FALSE(f.getFilter(id));
    // Without ids this removes the remaining custom filters, while the user rules, also not from
    // the catalogue, must survive.
    f.removeCustomFilters();
    EXPECT_FALSE(f.getFilter(pasted));
    EXPECT_TRUE(f.getFilter(f.constants().userRulesId));
}

// A list the user picked on disk: checked, installed, read again by an update with its
// change; its include from its own folder comes along, one from elsewhere stays unread.
TEST_F(ClientEndToEndTest, ACustomFilterFromALocalFileIsReadAndReadAgainOnUpdate) {
    auto& f = service();
    const auto folder = dir / "picked";
    std::filesystem::create_directories(folder);
    // As the application names a picked file: its path percent-encoded.
    const std::string list = "file://" + folder.string() + "/my%20list.txt";
    tessiva::testing::writeFile(folder / "part.txt", "||part.example^\n");
    // Lies one level above the picked folder, so a list in there can reach it just by going up
    // with "..".
    tessiva::testing::writeFile(dir / "secret.txt", "||secret.example^\n");
    // The space in the name makes the test depend on decoding: the URL says "my%20list.txt", the
    // file on disk "my list.txt".
    tessiva::testing::writeFile(folder / "my list.txt", "! Title: Mine\n! Version: 1\n||local.example^\n!#include part.txt\n");

    const auto metadata = f.fetchFilterMetadata(list);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(metadata->name, "Mine");
    // One rule of its own and one from part.txt. The title, the version and the include line don't
    // count.
    EXPECT_EQ(metadata->rulesCount, 2);
    const int64_t id = f.installCustomFilter(list, false, std::nullopt, std::nullopt);
    ASSERT_NE(id, f.constants().invalidFilterId);
    // The address is kept as it was given, still percent-encoded, and not as the decoded path.
    EXPECT_EQ(f.getFilter(id)->url, list);
    EXPECT_EQ(active()[id].rules, (std::vector<std::string>{"||local.example^", "||part.example^"}));

    // The new version also drops its include, so the rule from part.txt has to disappear along
    // with the old rule.
    tessiva::testing::writeFile(folder / "my list.txt", "! Title: Mine\n! Version: 2\n||changed.example^\n");
    fullUpdate(false);
    ASSERT_TRUE(delegate->lastUpdate().succeeded()) << delegate->lastUpdate().errorDescription();
    EXPECT_TRUE(delegate->lastUpdate().result->filtersErrors.empty());
    EXPECT_EQ(active()[id].rules, std::vector<std::string>{"||changed.example^"});
    EXPECT_EQ(f.getFilter(id)->version, "2");

    tessiva::testing::writeFile(folder / "outside.txt", "! Title: Outside\n!#include ../secret.txt\n");
    const auto outside = f.fetchFilterMetadata("file://" + (folder / "outside.txt").string());
    ASSERT_TRUE(outside);
    // The include resolves to a file outside the picked folder. The list still loads, with its
    // title but without that file's rule, so the count is 0 and not 1.
    EXPECT_EQ(outside->rulesCount, 0);
    EXPECT_EQ(f.installCustomFilter("file://" + (folder / "missing.txt").string(), false, std::nullopt, std::nullopt),
              f.constants().invalidFilterId);
}

TEST_F(ClientEndToEndTest, AChangedCatalogueIsPulled) {
    auto& f = service();
    fullUpdate(true);
    f.setIndexFilters({2, 3}, true);
    f.setFilters({2}, true);

    // Compared with the stored ids 2 and 3, this catalogue renames 2, leaves out 3 and brings 4.
    // Filter 2 must stay enabled under its new name, 3 must go although it is installed, and 4
    // must arrive uninstalled.
    server.set("/filters.json", catalogue(entry(server, 2, 1, "Ads, renamed", "/ads.txt") + "," +
                                                      entry(server, 4, 2, "New list", "/new.txt")));
    fullUpdate(true);
    EXPECT_EQ(delegate->lastPullFailed(), false);
    EXPECT_EQ(f.getFilter(2)->name, "Ads, renamed");
    EXPECT_TRUE(f.getFilter(2)->isEnabled);
    EXPECT_FALSE(f.getFilter(3));
    ASSERT_TRUE(f.getFilter(4));
    EXPECT_FALSE(f.getFilter(4)->isInstalled);

    // Valid JSON of the wrong shape: `groups` is a number and not a list. The pull has to fail
    // without touching what is stored.
    server.set("/filters.json", "{\"groups\": 5}");
    fullUpdate(true);
    EXPECT_EQ(delegate->lastPullFailed(), true);
    EXPECT_TRUE(f.getFilter(4));  // the stored catalogue stays
}

TEST_F(ClientEndToEndTest, ARolledBackTransactionRestoresTheDatabase) {
    auto& f = service();
    fullUpdate(true);
    f.setIndexFilters({2}, true);
    f.setFilters({2}, true);
    ASSERT_TRUE(f.beginTransaction());
    f.setFilters({2}, false);
    f.addUserRule("||during.example^", false);
    // Inside the transaction the service already sees its own changes; the rollback then has to
    // undo both the disabled filter and the added rule.
    EXPECT_FALSE(f.isFilterEnabled(2));
    ASSERT_TRUE(f.rollbackTransaction());
    EXPECT_TRUE(f.isFilterEnabled(2));
    EXPECT_TRUE(f.getUserRules().empty());
}

// Bytes that are not text in the stored user rules (damage while the program was
// stopped) must not make the whole list unreadable: the damaged row reads with U+FFFD
// in their place, the others as they are, and the blockers' read still works.
TEST_F(ClientEndToEndTest, ADamagedUserRuleRowReadsMarkedAndTheOthersStay) {
    auto& f = service();
    f.saveUserRules(std::string("||one.example^\n||two.example^"));
    // The service is closed before the file is edited, so the damage is done behind its back and
    // met on the next start.
    flm.reset();
    sqlite3* db = nullptr;
    // The database is found by its extension, so the test doesn't depend on the file's name. If
    // there were none, `db` would stay null and the assertion below would stop the test.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "data" / "flm")) {
        if (entry.path().extension() == ".db") {
            ASSERT_EQ(sqlite3_open(entry.path().c_str(), &db), SQLITE_OK);
        }
    }
    ASSERT_TRUE(db);
    // "||one.example^\n||t\xFFwo.example^"
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE rules SET text = CAST(X'7C7C6F6E652E6578616D706C655E0A7C7C74FF776F2E6578616D706C655E'"
                           " AS TEXT) WHERE filter_id = -1",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto& restarted = service();
    const auto rules = restarted.getUserRules();
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].ruleText, "||one.example^");
    // The one damaged byte becomes one replacement character, and the text on either side of it is
    // unchanged.
    EXPECT_EQ(rules[1].ruleText, "||t\uFFFDwo.example^");
    // The local variable hides the fixture's method of the same name, hence this->.
    const auto active = this->active();
    ASSERT_TRUE(active.count(restarted.constants().userRulesId));
    EXPECT_EQ(active.at(restarted.constants().userRulesId).rules.size(), 2u);
}

TEST_F(ClientEndToEndTest, FirstStartWithoutNetworkUsesThePackagedLists) {
    // Starts from the packaged folder, with a catalogue address on the loopback interface where
    // the connection is expected to fail.
    auto& f = service(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
    std::vector<int64_t> catalogueIds;
    for (const auto& info : f.getAllFilters())
        if (!info.isCustom && !info.isInstalled && info.filterId != f.constants().userRulesId) catalogueIds.push_back(info.filterId);
    ASSERT_GE(catalogueIds.size(), 6u);
    f.setIndexFilters(catalogueIds, true);
    // All the catalogue's filters are installed but just this one is enabled, so 3 must be missing
    // from the active rules below.
    f.setFilters({2}, true);
    const auto rules = active();
    ASSERT_TRUE(rules.count(2));
    // No update has run yet, so a count this high can come just from the packaged data.
    EXPECT_GT(rules.at(2).rules.size(), 50000u);
    EXPECT_TRUE(rules.at(2).isTrusted);
    EXPECT_FALSE(rules.count(3));

    fullUpdate(true);
    EXPECT_EQ(delegate->lastPullFailed(), true);  // no network for the catalogue
    ASSERT_TRUE(delegate->lastUpdate().succeeded());
    EXPECT_TRUE(delegate->lastUpdate().result->filtersErrors.empty());  // the lists themselves are local
    EXPECT_GT(active().at(2).rules.size(), 50000u);
}

// A database folder holding the user's rule and an enabled catalogue filter, and the
// siblings beside it, for the tests of what a start does with leftover savepoints.
class SavepointEndToEndTest : public ClientEndToEndTest {
protected:
    // Leaves two marks in the database, an enabled filter 2 and one user rule, by which a later
    // start shows whether it opened the right data.
    FLM& populated() {
        auto& f = service();
        fullUpdate(true);
        f.setIndexFilters({2}, true);
        f.setFilters({2}, true);
        EXPECT_TRUE(f.addUserRule("||mine.example^", false));
        return f;
    }
    // Closes the running service before the next one opens the same folder, since service() alone
    // would overlap the two.
    FLM& restart() {
        flm.reset();
        return service();
    }
    std::filesystem::path folder() const { return dir / "data" / "flm"; }
    // Returns an empty path when the folder holds no .db file.
    std::filesystem::path database() const {
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".db") return entry.path();
        return {};
    }
    // Lists the entries beside the database folder named "flm.", the tag, "-" and a 36-character
    // UUID. The length check keeps longer tags apart: for "savepoint" a name must have 4 + 9 + 1 +
    // 36 = 50 characters, so "flm.savepoint-not-whole-" with a UUID, 60 long, doesn't match.
    std::vector<std::string> siblingsTagged(const std::string& tag) const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("flm." + tag + "-", 0) == 0 && name.size() == 4 + tag.size() + 1 + 36) out.push_back(name);
        }
        return out;
    }
    static bool holdsMine(FLM& f) {
        const auto rules = f.getUserRules();
        return rules.size() == 1 && rules[0].ruleText == "||mine.example^";
    }
};

// A power cut or a person can leave a folder under a savepoint's name that holds no
// usable database: the next start must keep the good database, not swap it for that.
TEST_F(SavepointEndToEndTest, ASavepointThatIsNotWholeNeverReplacesAGoodDatabase) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& savepoint, const fs::path& database)> make;
    };
    const Case cases[] = {
        {"an empty folder", [](const fs::path& savepoint, const fs::path&) { fs::create_directories(savepoint); }},
        {"a copy whose database was cut short",
         [](const fs::path& savepoint, const fs::path& database) {
             fs::create_directories(savepoint);
             fs::copy_file(database, savepoint / database.filename());
             fs::resize_file(savepoint / database.filename(), fs::file_size(database) / 2);
         }},
        {"a copy whose database is empty",
         [](const fs::path& savepoint, const fs::path& database) {
             fs::create_directories(savepoint);
             std::ofstream(savepoint / database.filename()).close();
         }},
    };
    populated();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        flm.reset();
        const fs::path savepoint = folder().string() + ".savepoint-" + newUuidString();
        // The service is stopped at this point, so the copy is made from a database nobody is
        // writing to. The good database must outlast each case, as the next one starts from it.
        c.make(savepoint, database());
        // Capturing begins before the restart, because the messages checked below are written
        // while the service starts.
        tessiva::testing::ScopedLogCapture logs;
        auto& f = restart();
        EXPECT_TRUE(holdsMine(f));
        EXPECT_TRUE(f.isFilterEnabled(2));
        EXPECT_TRUE(logs.contains("is not whole")) << c.what;
        EXPECT_FALSE(logs.contains("the database is restored from its savepoint"));
        EXPECT_FALSE(fs::exists(savepoint));
        // Dropping the 14 characters of "flm.savepoint-" leaves the UUID, so the folder set aside
        // can be matched to the savepoint it came from.
        EXPECT_TRUE(fs::exists(folder().string() + ".savepoint-not-whole-" + savepoint.filename().string().substr(14)))
            << "set aside, not deleted";
    }
}

// A whole savepoint is one a killed transaction left: it is restored, and the database
// it replaces is kept beside it rather than deleted.
TEST_F(SavepointEndToEndTest, AWholeSavepointIsRestoredAndTheDatabaseItReplacesIsKept) {
    namespace fs = std::filesystem;
    populated();
    flm.reset();
    // The copy is taken while the rule exists, and the rule is then removed from the live
    // database. The two now differ, so the rule's presence tells which one a start has used.
    const fs::path copy = dir / "copy-with-the-rule";
    fs::copy(folder(), copy, fs::copy_options::recursive);
    ASSERT_TRUE(restart().removeUserRules(UserRulesRemoveOption::ruleTexts({"||mine.example^"})));
    flm.reset();
    // As a transaction killed before its commit leaves it.
    fs::rename(copy, folder().string() + ".savepoint-" + newUuidString());
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_TRUE(holdsMine(restart()));
    EXPECT_TRUE(logs.contains("the database is restored from its savepoint"));
    // The savepoint is used up by the restore; left in place, it would be restored again on the
    // next start.
    EXPECT_TRUE(siblingsTagged("savepoint").empty());
    const auto kept = siblingsTagged("replaced-by-savepoint");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(logs.contains("the database it replaced is kept as " + (folder().parent_path() / kept[0]).string()));
    // The kept folder is the database as the stop left it: without the rule.
    flm.reset();
    // Puts the kept folder where the live one was and opens it, which shows that it is a usable
    // database and not just a folder of the right name.
    fs::remove_all(folder());
    fs::rename(folder().parent_path() / kept[0], folder());
    EXPECT_TRUE(service().getUserRules().empty());
}

// The backup of a committed transaction must never be restored by a later start, also
// when it cannot be renamed away; when it cannot even be emptied of its database, the
// commit reports the failure and the change is rolled back, so no later start undoes
// a commit that was reported done.
TEST_F(SavepointEndToEndTest, ACommitWhoseBackupCannotBeRenamedIsNeverUndoneLater) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool databaseRemovable;
        bool committed;
    };
    const Case cases[] = {
        {"the backup's database can be removed", true, true},
        {"nothing of the backup can be removed", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a database, so the rule counts below are those of this case
        // alone. The service of the case before has been released by then.
        fs::remove_all(dir / "data");
        // Switched on around the commit alone, so the setup before it and the restart after it
        // work with the real file operations.
        bool failing = false;
        files = FileOperations::real();
        const auto realRename = files.rename;
        const auto realRemove = files.removeTree;
        // Refuses just the step that renames a savepoint to its dropped name. Other renames still
        // work, including those that a rollback may need.
        files.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
            if (failing && from.filename().string().find(".savepoint-") != std::string::npos &&
                to.filename().string().find(".savepoint-dropped-") != std::string::npos) {
                ec = std::make_error_code(std::errc::permission_denied);
                return;
            }
            realRename(from, to, ec);
        };
        files.removeTree = [&, removable = c.databaseRemovable](const fs::path& path, std::error_code& ec) {
            // The whole path is searched, not just the last name, so this also refuses to remove a
            // file inside the savepoint folder, such as its database.
            if (failing && !removable && path.string().find(".savepoint-") != std::string::npos) {
                ec = std::make_error_code(std::errc::permission_denied);
                return;
            }
            realRemove(path, ec);
        };
        auto& f = service();
        fullUpdate(true);
        ASSERT_TRUE(f.beginTransaction());
        ASSERT_TRUE(f.addUserRule("||committed.example^", false));
        failing = true;
        // In the first case the rename fails but the backup's database can be deleted, so the
        // commit holds and the rule stays. In the second neither works, so the commit returns
        // false and the rule is gone.
        EXPECT_EQ(f.commitTransaction(), c.committed);
        EXPECT_EQ(f.getUserRules().size(), c.committed ? 1u : 0u) << "the state now is the state reported";
        failing = false;
        // A start is when a leftover savepoint would be restored, so this would reveal a backup
        // that is still usable after a commit reported as done.
        const auto rules = restart().getUserRules();
        EXPECT_EQ(rules.size(), c.committed ? 1u : 0u) << "the next start keeps what the commit reported";
        // The file operations given to the service refer to this pass's local variables, so it
        // must be gone before they are.
        flm.reset();
    }
}

}  // namespace
}  // namespace tessiva::flm
