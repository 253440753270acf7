// The running main program imports a settings archive through its pages' own services:
// the custom lists an archive may not have read or fetched are left out, and nothing of
// what they name reaches the program's data.
#include <gtest/gtest.h>
#include <signal.h>

#include <httplib.h>
#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>

#include "app/main/tests/MainProgramProcess.h"
#include "app/main/tests/StoredUserRules.h"
#include "app/storage/folders/FileStorage.h"
#include "flm/library/tests/LoopbackServer.h"
#include "testsupport/ForwardingProxy.h"
#include "testsupport/IsolatedNetwork.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using mainprogram::MainProgram;

class ImportedCustomListTest : public mainprogram::MainProgramTest {
protected:
    fs::path database() const { return groupFolder() / FileStorageOrigin::filters().path() / "bkflm_standard.db"; }

    const std::string manifest = R"({"manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, )";
    std::string customList(int id, const std::string& url, const std::string& rules = "") const {
        return manifest + R"("settingsType": "blockingFilters"}, "payload": {"filterId": )" + std::to_string(id) +
               R"(, "custom": true, "enabled": true, "trusted": true, "name": "L)" + std::to_string(id) +
               R"(", "subscriptionUrl": ")" + url + R"(", "rules": [)" + rules + "]}}";
    }
};

// A server of this computer that counts what it is asked.
struct LocalService {
    LocalService() {
        server.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++asked;
            res.set_content("SECRET-TOKEN=42", "text/plain");
        });
        port = server.bind_to_any_port("127.0.0.1");
        serving = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();
    }
    ~LocalService() {
        server.stop();
        serving.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/secret.txt"; }

    httplib::Server server;
    std::atomic<int> asked{0};
    int port = 0;
    std::thread serving;
};

// A list the archive names as a local file the user never picked, or on this computer or
// its network: nothing is read or fetched from it, it is left out by name, and the rest
// of the archive is imported.
TEST_F(ImportedCustomListTest, AnArchivesListsThatMayNotBeReadAreLeftOutAndNothingOfThemIsRead) {
    LocalService local;
    const std::string at = ":" + std::to_string(local.port) + "/secret.txt";
    const std::vector<std::string> refused = {"file:///etc/passwd", "http://127.0.0.1" + at, "http://localhost" + at,
                                              "http://[::1]" + at, "http://169.254.169.254/latest/meta-data",
                                              "https://10.1.2.3/list.txt", "http://192.168.1.1/list.txt"};
    std::vector<tessiva::testing::ZipEntrySpec> entries{
        {"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 2}})"}};
    for (std::size_t i = 0; i < refused.size(); ++i)
        entries.push_back({"blockingFilters/" + std::to_string(1000 + i) + ".json", customList(1000 + int(i), refused[i])});
    const fs::path archive = dir / "reaching.tessivasettings";
    tessiva::testing::makeZip(archive, entries);

    // What an export or import stopped before its end left in its staging folder goes at
    // the next start, before this import stages anything.
    const fs::path staging = (groupFolder() / FileStorageOrigin::filters().path()).parent_path() / "SettingsExchangeStaging";
    tessiva::testing::writeFile(staging / "LEFT-BY-A-STOPPED-EXPORT" / "preferences.json", "{}");

    importAsTheUser(archive);
    EXPECT_TRUE(!fs::exists(staging) || fs::is_empty(staging)) << "the import removes what it staged too";
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_NE(log().find("Settings archive entry \"" + std::to_string(1000 + i) + ".json\" names a custom filter list "
                             "that may not be " + (i == 0 ? "read: " : "fetched: ") + refused[i]),
                  std::string::npos)
            << refused[i] << "\n" << log();
    }
    EXPECT_EQ(log().find("it is installed from the rules"), std::string::npos);
    EXPECT_NE(log().find("Commit transaction succeeded"), std::string::npos) << "the rest is imported";
    EXPECT_EQ(local.asked, 0) << "nothing was fetched";
    // Neither the filter database nor a blocker holds a line of what they name.
    std::ifstream passwd("/etc/passwd");
    std::string firstLine;
    ASSERT_TRUE(std::getline(passwd, firstLine));
    EXPECT_EQ(dataHolding(firstLine), std::nullopt);
    EXPECT_EQ(dataHolding("SECRET-TOKEN"), std::nullopt);
}

// Lists of an archive on a public address whose include, or whose answer at a later
// update, redirects to this computer: at the import and at the update after it no
// request reaches the computer's own service, and the lists' other rules are imported.
TEST_F(ImportedCustomListTest, AnArchivesListsReachNothingOfThisComputerAtTheImportOrAnyUpdate) {
    // Outside every private, loopback, documentation and reserved range.
    testing::IsolatedNetwork network("203.0.114.9");
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    LocalService local;
    flm::library::testing::LoopbackServer lists("203.0.114.9");
    lists.set("/fetched.txt", "! Title: Fetched\n||fetched-kept.example^\n!#include /inc.txt\n");
    lists.redirect("/inc.txt", local.url());
    lists.set("/later.txt", "||later-kept.example^\n");
    lists.set("/carried.txt", "||carried-kept.example^\n!#include /inc.txt\n");
    const fs::path archive = dir / "reaching-later.tessivasettings";
    tessiva::testing::makeZip(
        archive,
        {{"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 2}})"},
         {"blockingFilters/1001.json", customList(1001, lists.url("/fetched.txt"))},
         {"blockingFilters/1002.json", customList(1002, lists.url("/carried.txt"),
                                                  R"({"ruleText": "||carried-kept.example^"}, {"ruleText": "!#include /inc.txt"})")},
         {"blockingFilters/1003.json", customList(1003, lists.url("/later.txt"))}});

    importAsTheUser(archive);
    ASSERT_NE(log().find("Commit transaction succeeded"), std::string::npos) << log();
    EXPECT_GT(lists.hits("/inc.txt"), 0) << "the include was asked for on the public address";

    // Every list is fetched again, and now each of them leads to this computer.
    lists.redirect("/later.txt", local.url());
    const int includesBefore = lists.hits("/inc.txt");
    runUntil("call FiltersService.RequestFiltersUpdate\n", {"[FLM] filtersForceUpdate", "[FLM] filtersUpdate end"});
    EXPECT_GT(lists.hits("/later.txt"), 1);
    EXPECT_GT(lists.hits("/inc.txt"), includesBefore);

    EXPECT_EQ(local.asked, 0) << log();
    EXPECT_EQ(dataHolding("SECRET-TOKEN"), std::nullopt);
    for (const char* kept : {"fetched-kept.example", "carried-kept.example", "later-kept.example"})
        EXPECT_NE(dataHolding(kept), std::nullopt) << kept;
}

// The user's own export comes back though it holds user rules an older version stored
// with Unicode line separators (no save takes such a rule now) and rule-less lists whose
// fetch fails (an answer of 404, a redirect to this computer, more than 64 MiB) or brings
// no filter list: each is left out by name, the rest is imported whole. The program
// fetches through the user's proxy on this computer, which it uses and asks for nothing
// of this computer.
TEST_F(ImportedCustomListTest, AnExportComesBackWithoutWhatCannotBeStoredOrFetchedEachNamed) {
    testing::IsolatedNetwork network("203.0.114.10");
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    tessiva::testing::ForwardingProxy proxy;
    tessiva::testing::ScopedEnvironment environment;
    environment.useHttpProxy(proxy.url());
    LocalService local;
    flm::library::testing::LoopbackServer lists("203.0.114.10");
    lists.redirect("/moved.txt", local.url());
    lists.set("/huge.txt", std::string((64u << 20) + 1, '!'));
    lists.set("/page.txt", "<!DOCTYPE html><html><body>This list has moved.</body></html>");
    const std::string userRules = manifest +
                                  R"("settingsType": "blockingFilters"}, "payload": {"filterId": -1, "enabled": true,)"
                                  R"( "rules": [{"ruleText": "||one.example^"}, {"ruleText": "||two.example^"}]}})";
    const fs::path first = dir / "first.tessivasettings";
    tessiva::testing::makeZip(first, {{"blockingFilters/-1.json", userRules},
                                      {"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {}})"}});
    importAsTheUser(first);
    const std::vector<std::string> separated = {"||ls\u2028||ps", "||c1\u0085||x", "||pa\u2029||q"};
    for (const auto& rule : separated) mainprogram::appendStoredUserRule(database(), rule);

    const fs::path exported = dir / "backup.tessivasettings";
    runUntil("panel " + exported.string() + "\ncall SettingsService.SelectFile 0801\ncall SettingsService.ExportSettings " +
                 mainprogram::stringRequest(exported.string()) + "\n",
             {"Settings exported to"});
    // The export with more lists, rule-less, that cannot be fetched.
    const std::pair<std::string, std::string> unfetchable[] = {
        {"/gone.txt", "could not be fetched (the server answered 404)"},
        {"/moved.txt", "could not be fetched (refused to connect to a loopback, private or link-local address (" +
                           local.url() + "): 127.0.0.1 is at 127.0.0.1, a loopback, private or link-local address)"},
        {"/huge.txt", "could not be fetched (it is larger than 67108864 bytes)"},
        {"/page.txt", "answered no filter list the filter-list manager takes"},
    };
    const fs::path extra = dir / "extra";
    fs::create_directories(extra / "blockingFilters");
    for (std::size_t i = 0; i < std::size(unfetchable); ++i) {
        const std::string entry = "blockingFilters/" + std::to_string(1009 + i) + ".json";
        tessiva::testing::writeFile(extra / entry, customList(1009 + int(i), lists.url(unfetchable[i].first)));
        ASSERT_EQ(std::system(("cd '" + extra.string() + "' && zip -q '" + exported.string() + "' " + entry).c_str()), 0);
    }

    const size_t from = log().size();
    importAsTheUser(exported);
    const std::string text = log().substr(from);
    ASSERT_NE(text.find("Commit transaction succeeded"), std::string::npos) << text;
    for (std::size_t i = 0; i < std::size(unfetchable); ++i) {
        EXPECT_NE(text.find("custom filter \"L" + std::to_string(1009 + i) + "\" from " + lists.url(unfetchable[i].first) +
                            " " + unfetchable[i].second + "; it is left out and the rest is imported"),
                  std::string::npos)
            << unfetchable[i].first << "\n" << text;
    }
    EXPECT_EQ(local.asked, 0);
    EXPECT_GE(proxy.forwarded(), static_cast<int>(std::size(unfetchable)));
    size_t named = 0;
    for (size_t at = text.find("holds a line break, and a rule is one line; it is left out"); at != std::string::npos;
         at = text.find("holds a line break, and a rule is one line; it is left out", at + 1))
        ++named;
    EXPECT_EQ(named, separated.size()) << text;
    EXPECT_NE(text.find("\"||ls\\u2028||ps\" holds a line break"), std::string::npos) << text;
    const std::string stored = mainprogram::storedUserRulesText(database());
    for (const char* kept : {"||one.example^\n", "||two.example^\n"}) EXPECT_NE(stored.find(kept), std::string::npos) << stored;
    for (const auto& rule : separated) EXPECT_EQ(stored.find(rule), std::string::npos) << rule;
}

// The user's custom lists as the filter database holds them: title to address, trust,
// switch and rules.
struct StoredList {
    std::string url;
    bool trusted = false;
    bool enabled = false;
    std::string rules;
    bool operator==(const StoredList&) const = default;
};
std::multimap<std::string, StoredList> storedCustomLists(const fs::path& database) {
    std::multimap<std::string, StoredList> lists;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            handle,
            "SELECT f.title, f.download_url, f.is_trusted, f.is_enabled, COALESCE(r.text, '') FROM filter f "
            "LEFT JOIN rules r ON r.filter_id = f.filter_id WHERE f.is_custom = 1",
            [](void* out, int, char** values, char**) {
                static_cast<std::multimap<std::string, StoredList>*>(out)->emplace(
                    values[0], StoredList{values[1], values[2][0] == '1', values[3][0] == '1', values[4]});
                return 0;
            },
            &lists, nullptr);
    }
    sqlite3_close(handle);
    return lists;
}

// An import naming the addresses of the user's own lists (added by hand, trusted, titled,
// with rules) whose archive copies cannot come (a 404, a redirect to this computer, a
// page, an address of this computer the user typed; one copy switched off and titled
// otherwise): each list stays as the user had it and the log names it as kept. A list
// whose copy comes is replaced by it, once.
TEST_F(ImportedCustomListTest, AnImportKeepsTheUsersListOfAnAddressWhoseArchiveCopyCannotCome) {
    testing::IsolatedNetwork network("203.0.114.11");
    TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
    LocalService local;
    flm::library::testing::LoopbackServer lists("203.0.114.11");
    flm::library::testing::LoopbackServer typed("127.0.0.1");
    const std::vector<std::string> names = {"flaky", "moved", "page", "renewed"};
    std::map<std::string, std::string> urls;
    for (const auto& name : names) {
        urls[name] = lists.url("/" + name + ".txt");
        lists.set("/" + name + ".txt", "! Title: " + name + "\n||" + name + "-mine.example^\n");
    }
    urls["typed"] = typed.url("/typed.txt");
    typed.set("/typed.txt", "||typed-mine.example^\n");
    std::string adding;
    for (const auto& [name, url] : urls)
        adding += "call FiltersService.ConfirmAddCustomFilter " + mainprogram::addCustomListRequest(url, "Mine " + name, true) + "\n";
    {
        const fs::path script = dir / "add.txt";
        std::ofstream(script) << adding;
        const size_t from = log().size();
        MainProgram program(home, runtime, {"--headless-script", script.string()});
        const std::string answered = "Script call FiltersService.ConfirmAddCustomFilter answered";
        for (size_t at = from, count = 0; count < urls.size(); ++count) {
            ASSERT_TRUE(logReaches(program, at, answered)) << log().substr(from);
            at = log().find(answered, at) + answered.size();
        }
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(), 0);
    }
    const auto mine = storedCustomLists(database());
    ASSERT_EQ(mine.size(), urls.size()) << log();

    lists.set("/flaky.txt", "gone", 404);
    lists.redirect("/moved.txt", local.url());
    lists.set("/page.txt", "<!DOCTYPE html><html><body>This list has moved.</body></html>");
    lists.set("/renewed.txt", "! Title: Renewed\n||renewed-theirs.example^\n");
    std::vector<tessiva::testing::ZipEntrySpec> entries{
        {"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 2}})"}};
    // Each copy titled otherwise; the flaky list's switched off too.
    std::map<std::string, int> ids;
    for (const auto& [name, url] : urls) {
        const int id = 2001 + static_cast<int>(ids.size());
        ids[name] = id;
        std::string entry = customList(id, url);
        if (name == "flaky") entry.replace(entry.find(R"("enabled": true)"), 15, R"("enabled": false)");
        entries.push_back({"blockingFilters/" + std::to_string(id) + ".json", entry});
    }
    const fs::path archive = dir / "naming-mine.tessivasettings";
    tessiva::testing::makeZip(archive, entries);
    const size_t from = log().size();
    importAsTheUser(archive);
    const std::string text = log().substr(from);
    ASSERT_NE(text.find("Commit transaction succeeded"), std::string::npos) << text;

    const std::map<std::string, std::string> why = {
        {"flaky", "could not be fetched (the server answered 404)"},
        {"moved", "could not be fetched ("},
        {"page", "answered no filter list the filter-list manager takes"},
    };
    for (const auto& [name, reason] : why) {
        EXPECT_NE(text.find(" from " + urls[name] + " " + reason), std::string::npos) << name << "\n" << text;
        EXPECT_NE(text.find("the list \"Mine " + name + "\" installed from that address is kept; it is left out and "
                            "the rest is imported"),
                  std::string::npos)
            << name;
    }
    EXPECT_NE(text.find("names a custom filter list that may not be fetched: " + urls["typed"] + " ("),
              std::string::npos);
    EXPECT_NE(text.find("the list \"Mine typed\" installed from that address is kept and the entry is left out"),
              std::string::npos);
    EXPECT_EQ(local.asked, 0);

    // The kept lists are as they were; the renewed one is the archive's copy, once.
    auto stored = storedCustomLists(database());
    const auto theirs = stored.equal_range("L" + std::to_string(ids["renewed"]));
    ASSERT_EQ(std::distance(theirs.first, theirs.second), 1) << ::testing::PrintToString(stored.size());
    const StoredList replaced = theirs.first->second;
    EXPECT_EQ(replaced.url, urls["renewed"]);
    EXPECT_FALSE(replaced.trusted);
    EXPECT_TRUE(replaced.enabled);
    EXPECT_NE(replaced.rules.find("renewed-theirs.example"), std::string::npos) << replaced.rules;
    stored.erase(theirs.first);
    auto kept = mine;
    kept.erase("Mine renewed");
    EXPECT_EQ(stored, kept);
}

}  // namespace
}  // namespace tessiva::app
