// What a custom list may reach, however it arrived: through the C functions over a real
// SQLite file, in a network namespace with a public-looking address and a service of this
// computer. Every fetch of a custom list (the check, the add, its includes, each redirect,
// every update) reaches public addresses only; the one exception is the address the user
// typed on this computer for that very list, and only that address.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "flm/library/tests/FlmSession.h"
#include "flm/library/tests/OlderLayout.h"
#include "flm/library/tests/LoopbackServer.h"
#include "testsupport/IsolatedNetwork.h"
#include "testsupport/RebindingResolver.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm::library::testing {
namespace {

constexpr const char* kPublic = "203.0.114.9";  // outside every private, loopback and reserved range

std::vector<std::string> rulesOf(const pb::FullFilterList& f) {
    return {f.rules().rules().begin(), f.rules().rules().end()};
}

class CustomListReachTest : public ::testing::Test {
protected:
    void SetUp() override {
        TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
        local.emplace();
        lists.emplace(kPublic);
        local->set("/secret.txt", "SECRET-TOKEN=1\n");
        open();
    }

    void open() {
        pb::Configuration c;
        c.set_working_directory((dir / "db").string());
        c.set_metadata_url("http://127.0.0.1:9/filters.json");
        c.set_locale("en");
        c.set_request_timeout_ms(timeoutMs);
        c.set_auto_lift_up_database(true);
        ASSERT_EQ(session.open(c), std::nullopt);
    }

    // The user's check of `url`, then the add: the list stored, or the add's refusal.
    std::variant<pb::FullFilterList, std::string> checkAndAdd(const std::string& url) {
        pb::FetchFilterListMetadataRequest check;
        check.set_url(url);
        check.set_typed_by_user(true);
        session.call<pb::FetchFilterListMetadataResponse>(kFetchFilterListMetadata, check);
        pb::InstallCustomFilterListRequest add;
        add.set_download_url(url);
        add.set_typed_by_user(true);
        const auto added = session.raw(kInstallCustomFilterList, add);
        if (added.error) return added.error->message();
        return ::tessiva::flm::decode<pb::InstallCustomFilterListResponse>(added.bytes)->filter_list();
    }

    pb::UpdateResult forceUpdate(int32_t id) {
        pb::ForceUpdateFiltersByIdsRequest force;
        force.add_ids(id);
        force.set_loose_timeout(20);
        return session.call<pb::ForceUpdateFiltersByIdsResponse>(kForceUpdateFiltersByIds, force).result();
    }

    std::vector<std::string> storedRules(int32_t id) {
        pb::GetFullFilterListByIdRequest get;
        get.set_id(id);
        return rulesOf(session.call<pb::GetFullFilterListByIdResponse>(kGetFullFilterListById, get).filter_list());
    }

    ::tessiva::testing::IsolatedNetwork network{kPublic};
    ::tessiva::testing::TempDir dir{"flm-reach"};
    std::optional<LoopbackServer> local;  // this computer's own service
    std::optional<LoopbackServer> lists;  // a list host on the internet
    int timeoutMs = 5000;
    FlmSession session;
};

// A list on the internet whose include redirects to this computer and whose later update
// does too: whichever way it arrived, nothing reaches the service; the list keeps its own
// rules, the include as its line, and an update that leads there fails with the reason.
TEST_F(CustomListReachTest, AListOnTheInternetReachesNothingOfThisComputerHoweverItArrived) {
    lists->set("/list.txt", "! Title: Mine\n||kept.example^\n!#include /inc.txt\n");
    lists->redirect("/inc.txt", local->url("/secret.txt"));
    const std::vector<std::string> kept = {"! Title: Mine", "||kept.example^", "!#include /inc.txt"};
    const struct {
        const char* route;
        std::function<int32_t(const std::string& url)> install;
    } routes[] = {
        {"typed by the user",
         [&](const std::string& url) {
             pb::FetchFilterListMetadataRequest check;
             check.set_url(url);
             check.set_typed_by_user(true);
             EXPECT_EQ(session.call<pb::FetchFilterListMetadataResponse>(kFetchFilterListMetadata, check).metadata().rules_count(), 1);
             pb::InstallCustomFilterListRequest add;
             add.set_download_url(url);
             add.set_typed_by_user(true);
             return session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list().id();
         }},
        {"offered by a web page",
         [&](const std::string& url) {
             pb::InstallCustomFilterListRequest add;
             add.set_download_url(url);
             return session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list().id();
         }},
        {"given with its text",
         [&](const std::string& url) {
             pb::InstallCustomFilterFromStringRequest add;
             add.set_download_url(url);
             add.set_is_enabled(true);
             add.set_filter_body("! Title: Mine\n||kept.example^\n!#include /inc.txt\n");
             return session.call<pb::InstallCustomFilterFromStringResponse>(kInstallCustomFilterFromString, add)
                 .filter_list()
                 .id();
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        const int32_t id = route.install(lists->url("/list.txt"));
        ASSERT_GT(id, 0);
        EXPECT_EQ(storedRules(id), kept);
        EXPECT_EQ(forceUpdate(id).filters_errors_size(), 0);
        EXPECT_EQ(storedRules(id), kept);
    }
    EXPECT_GT(lists->hits("/inc.txt"), 0) << "the include was asked for on the internet";

    lists->redirect("/list.txt", local->url("/secret.txt"));
    const auto stored = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, pb::EmptyRequest());
    for (const auto& f : stored.filter_lists()) {
        if (!f.is_custom()) continue;
        const auto result = forceUpdate(f.id());
        ASSERT_EQ(result.filters_errors_size(), 1);
        EXPECT_NE(result.filters_errors(0).message().find("Refused to connect to a loopback, private or link-local address"),
                  std::string::npos)
            << result.filters_errors(0).message();
        EXPECT_EQ(storedRules(f.id()), kept);
    }
    EXPECT_EQ(local->hits("/secret.txt"), 0);
}

// A list the last build stored without a mark of where it may reach (every list added
// by hand or imported then) is held to public addresses at its next update.
TEST_F(CustomListReachTest, AListStoredByTheLastBuildIsHeldToTheInternet) {
    lists->set("/list.txt", "||kept.example^\n");
    pb::InstallCustomFilterListRequest add;
    add.set_download_url(lists->url("/list.txt"));
    add.set_typed_by_user(true);
    const int32_t id = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list().id();
    session.close();
    {
        // Back to the last build's layout, where it stored the list as reaching anywhere.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "db" / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, ("UPDATE filter SET public_addresses_only = 0; " + testing::backToLayout(3)).c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    open();
    lists->redirect("/list.txt", local->url("/secret.txt"));
    const auto result = forceUpdate(id);
    ASSERT_EQ(result.filters_errors_size(), 1);
    EXPECT_NE(result.filters_errors(0).message().find("Refused to connect"), std::string::npos);
    EXPECT_EQ(storedRules(id), std::vector<std::string>{"||kept.example^"});
    EXPECT_EQ(local->hits("/secret.txt"), 0);
}

// The user typed an address of this computer for a list: that address is fetched at the
// add and every update; its include there, where it redirects and the same address
// offered by a web page are not.
TEST_F(CustomListReachTest, TheAddressTheUserTypedOnThisComputerIsReachedAndNothingElse) {
    local->set("/list.txt", "||mine.example^\n!#include /more.txt\n");
    local->set("/more.txt", "||more.example^\n");
    pb::FetchFilterListMetadataRequest check;
    check.set_url(local->url("/list.txt"));
    check.set_typed_by_user(true);
    EXPECT_EQ(session.call<pb::FetchFilterListMetadataResponse>(kFetchFilterListMetadata, check).metadata().rules_count(), 1);
    pb::InstallCustomFilterListRequest add;
    add.set_download_url(local->url("/list.txt"));
    add.set_typed_by_user(true);
    const auto mine = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list();
    EXPECT_EQ(rulesOf(mine), (std::vector<std::string>{"||mine.example^", "!#include /more.txt"}));

    local->set("/list.txt", "||mine.example^\n||newer.example^\n");
    EXPECT_EQ(forceUpdate(mine.id()).filters_errors_size(), 0);
    EXPECT_EQ(storedRules(mine.id()), (std::vector<std::string>{"||mine.example^", "||newer.example^"}));
    EXPECT_EQ(local->hits("/list.txt"), 3);
    EXPECT_EQ(local->hits("/more.txt"), 0);

    local->redirect("/list.txt", local->url("/secret.txt"));
    EXPECT_EQ(forceUpdate(mine.id()).filters_errors_size(), 1);
    EXPECT_EQ(storedRules(mine.id()), (std::vector<std::string>{"||mine.example^", "||newer.example^"}));

    local->set("/list.txt", "||mine.example^\n");
    check.clear_typed_by_user();
    EXPECT_NE(session.failure(kFetchFilterListMetadata, check).message().find("Refused to connect"), std::string::npos);
    add.clear_typed_by_user();
    EXPECT_NE(session.failure(kInstallCustomFilterList, add).message().find("Refused to connect"), std::string::npos);
    EXPECT_EQ(local->hits("/list.txt"), 4);
    EXPECT_EQ(local->hits("/secret.txt"), 0);
}

// The user's own list of this computer or its network is decided on addresses, not on the
// name typed: a name that answered the internet when the user checked it and this computer
// at the add is refused; a name that answered this computer at both reaches that address
// alone at every update, and nothing else of the network wherever the name turns.
TEST_F(CustomListReachTest, TheUsersOwnLocalListReachesOnlyTheAddressesItHadWhenChosen) {
    ::tessiva::testing::RebindingResolver names(network);
    TESSIVA_REQUIRE_READY(names, "no name server of the test's own");
    const int port = lists->port();
    // This computer's service and two more of its network, where each answer would lead.
    LoopbackServer mine("127.0.0.1", port);
    std::map<std::string, std::unique_ptr<LoopbackServer>> others;
    for (const std::string address : {"192.168.1.1", "10.0.0.1"}) {
        ASSERT_EQ(network.addAddress(address), "");
        others[address] = std::make_unique<LoopbackServer>(address, port);
        others[address]->set("/list.txt", "SECRET-TOKEN=" + address + "\n");
    }
    lists->set("/list.txt", "! Title: Public\n||public.example^\n");
    mine.set("/list.txt", "! Title: Mine\n||mine.example^\n");
    const auto address = [&](const std::string& name) { return "http://" + name + ":" + std::to_string(port) + "/list.txt"; };

    // Checked on the internet, added on this computer: refused, naming what the check saw.
    names.answer("flip.rebind.test", {kPublic, "127.0.0.1", "192.168.1.1"});
    const auto flipped = checkAndAdd(address("flip.rebind.test"));
    ASSERT_TRUE(std::holds_alternative<std::string>(flipped)) << "a list the user did not check was stored";
    EXPECT_NE(std::get<std::string>(flipped).find("public addresses only"), std::string::npos) << std::get<std::string>(flipped);

    // Checked and added on the internet, then turned to the network at two updates.
    names.answer("public.rebind.test", {kPublic, kPublic, "192.168.1.1"});
    const auto publicList = std::get<pb::FullFilterList>(checkAndAdd(address("public.rebind.test")));
    // Checked and added on this computer, then turned to other addresses of the network.
    names.answer("mine.rebind.test", {"127.0.0.1", "127.0.0.1", "10.0.0.1", "192.168.1.1", "127.0.0.1"});
    const auto mineList = std::get<pb::FullFilterList>(checkAndAdd(address("mine.rebind.test")));
    EXPECT_EQ(rulesOf(mineList), (std::vector<std::string>{"! Title: Mine", "||mine.example^"}));

    for (int round = 0; round < 2; ++round) {
        for (const auto& [list, kept] : {std::pair{publicList.id(), std::vector<std::string>{"! Title: Public", "||public.example^"}},
                                          std::pair{mineList.id(), std::vector<std::string>{"! Title: Mine", "||mine.example^"}}}) {
            SCOPED_TRACE("update " + std::to_string(round + 1) + " of list " + std::to_string(list));
            const auto result = forceUpdate(list);
            ASSERT_EQ(result.filters_errors_size(), 1);
            EXPECT_NE(result.filters_errors(0).message().find("Refused to connect"), std::string::npos)
                << result.filters_errors(0).message();
            EXPECT_EQ(storedRules(list), kept);
        }
    }
    // Back where the user chose it: reached again.
    mine.set("/list.txt", "! Title: Mine\n||mine.example^\n||newer.example^\n");
    EXPECT_EQ(forceUpdate(mineList.id()).filters_errors_size(), 0);
    EXPECT_EQ(storedRules(mineList.id()), (std::vector<std::string>{"! Title: Mine", "||mine.example^", "||newer.example^"}));

    for (const auto& [where, server] : others) EXPECT_EQ(server->hits("/list.txt"), 0) << where;
    EXPECT_EQ(mine.hits("/list.txt"), 3) << "the check, the add and the update that led back";
    EXPECT_EQ(local->hits("/secret.txt"), 0);
    const auto stored = session.call<pb::GetStoredFiltersMetadataResponse>(kGetStoredFiltersMetadata, pb::EmptyRequest());
    EXPECT_EQ(stored.filter_lists_size(), 3) << "the user rules and the two lists added";
}

// An include that cannot be had, for any reason, leaves the list with its own rules and
// the include as its line.
TEST_F(CustomListReachTest, AListWhoseIncludeFailsKeepsItsOwnRules) {
    lists->set("/binary.txt", std::string("||a^\0||b^\n", 10));
    lists->redirect("/to-local.txt", local->url("/secret.txt"));
    lists->hang("/slow.txt");
    session.close();
    timeoutMs = 1000;  // the hanging include ends at the list's time-out
    open();
    for (const std::string include : {"/absent.txt", "file:///etc/passwd", "http://127.0.0.1:9/x.txt", "/to-local.txt",
                                      "/binary.txt", "/slow.txt", "/list.txt"}) {
        SCOPED_TRACE(include);
        lists->set("/list.txt", "||own.example^\n!#include " + include + "\n");
        pb::InstallCustomFilterListRequest add;
        add.set_download_url(lists->url("/list.txt"));
        add.set_typed_by_user(true);
        const auto f = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list();
        EXPECT_EQ(rulesOf(f), (std::vector<std::string>{"||own.example^", "!#include " + include}));
        EXPECT_EQ(f.rules().rules_count(), 1);
    }
    EXPECT_EQ(local->hits("/secret.txt"), 0);
}

// A list the last build marked as the user's own local one keeps the address its URL writes
// out (a literal, "localhost"); one whose mark came from a name's answer back then is held
// to public addresses, since that answer was never recorded.
TEST_F(CustomListReachTest, ALocalListOfTheLastBuildKeepsOnlyTheAddressItsURLWritesOut) {
    ::tessiva::testing::RebindingResolver names(network);
    TESSIVA_REQUIRE_READY(names, "no name server of the test's own");
    names.answer("mine.rebind.test", {"127.0.0.1"});
    const std::string port = std::to_string(local->port());
    local->set("/list.txt", "||mine.example^\n");
    const struct {
        std::string url;
        bool reached;
    } lists[] = {
        {"http://127.0.0.1:" + port + "/list.txt", true},
        {"http://localhost:" + port + "/list.txt", true},
        {"http://mine.rebind.test:" + port + "/list.txt", false},
    };
    std::vector<int32_t> ids;
    for (const auto& list : lists) {
        pb::InstallCustomFilterFromStringRequest add;
        add.set_download_url(list.url);
        add.set_is_enabled(true);
        add.set_filter_body("||old.example^\n");
        ids.push_back(session.call<pb::InstallCustomFilterFromStringResponse>(kInstallCustomFilterFromString, add).filter_list().id());
    }
    session.close();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "db" / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, (testing::backToLayout(4) + "UPDATE filter SET own_local_address = 1 WHERE is_custom = 1;").c_str(),
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    open();
    for (size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(lists[i].url);
        const auto result = forceUpdate(ids[i]);
        EXPECT_EQ(result.filters_errors_size(), lists[i].reached ? 0 : 1);
        EXPECT_EQ(storedRules(ids[i]), std::vector<std::string>{lists[i].reached ? "||mine.example^" : "||old.example^"});
    }
    EXPECT_EQ(local->hits("/list.txt"), 2);
}

// An include that worked when the list was added and fails at an update (an error answer,
// or no answer at all) keeps its previous copy, in the stored list and in what the
// blockers get, while the list's own new rules are taken; the include and its error are
// named in the update's result and in the list's state until it comes again.
TEST_F(CustomListReachTest, AnIncludeThatFailsAtAnUpdateKeepsItsPreviousCopy) {
    session.close();
    timeoutMs = 1500;  // the include that does not answer ends at the list's time-out
    open();
    const struct {
        const char* name;
        std::function<void()> breakInclude;
    } failures[] = {
        {"not found", [&] { lists->set("/part.txt", "gone", 404); }},
        {"no answer", [&] { lists->hang("/part.txt"); }},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.name);
        lists->set("/list.txt", "||own.example^\n!#include /part.txt\n");
        lists->set("/part.txt", "||part.example^\n");
        pb::InstallCustomFilterListRequest add;
        add.set_download_url(lists->url("/list.txt"));
        const auto list = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list();
        ASSERT_EQ(rulesOf(list), (std::vector<std::string>{"||own.example^", "||part.example^"}));

        failure.breakInclude();
        lists->set("/list.txt", "||own.example^\n||newer.example^\n!#include /part.txt\n");
        const auto result = forceUpdate(list.id());
        EXPECT_EQ(result.filters_errors_size(), 0);
        ASSERT_EQ(result.include_errors_size(), 1);
        EXPECT_EQ(result.include_errors(0).filter_id(), list.id());
        EXPECT_EQ(result.include_errors(0).filter_url(), lists->url("/part.txt"));
        const std::vector<std::string> kept = {"||own.example^", "||newer.example^", "||part.example^"};
        EXPECT_EQ(storedRules(list.id()), kept);
        pb::GetStoredFilterMetadataByIdRequest get;
        get.set_id(list.id());
        const auto problem =
            session.call<pb::GetStoredFilterMetadataByIdResponse>(kGetStoredFilterMetadataById, get).filter_list().include_problem();
        EXPECT_NE(problem.find(lists->url("/part.txt")), std::string::npos) << problem;
        EXPECT_NE(problem.find("previous copy is kept"), std::string::npos) << problem;
        bool blocked = false;
        const auto active = session.call<pb::GetActiveRulesResponse>(kGetActiveRules, pb::EmptyRequest());
        for (const auto& filter : active.rules())
            if (filter.filter_id() == list.id())
                blocked = std::find(filter.rules().begin(), filter.rules().end(), "||part.example^") != filter.rules().end();
        EXPECT_TRUE(blocked) << "the include's rules left the blockers";

        // Once it answers again its new text is taken and the problem is gone.
        lists->set("/part.txt", "||part-two.example^\n");
        EXPECT_EQ(forceUpdate(list.id()).include_errors_size(), 0);
        EXPECT_EQ(storedRules(list.id()), (std::vector<std::string>{"||own.example^", "||newer.example^", "||part-two.example^"}));
        EXPECT_EQ(session.call<pb::GetStoredFilterMetadataByIdResponse>(kGetStoredFilterMetadataById, get)
                      .filter_list()
                      .include_problem(),
                  "");
    }
}

// A list stored before includes were kept has no copy of them: an include that fails at its
// next update fails the list's update, naming the include, and the list keeps its rules.
TEST_F(CustomListReachTest, AnIncludeWithoutACopyFailingKeepsTheWholePreviousList) {
    lists->set("/list.txt", "||own.example^\n!#include /part.txt\n");
    lists->set("/part.txt", "||part.example^\n");
    pb::InstallCustomFilterListRequest add;
    add.set_download_url(lists->url("/list.txt"));
    const int32_t id = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list().id();
    session.close();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "db" / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, testing::backToLayout(4).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    open();
    lists->set("/part.txt", "gone", 404);
    const auto result = forceUpdate(id);
    ASSERT_EQ(result.filters_errors_size(), 1);
    EXPECT_NE(result.filters_errors(0).message().find(lists->url("/part.txt")), std::string::npos)
        << result.filters_errors(0).message();
    EXPECT_EQ(storedRules(id), (std::vector<std::string>{"||own.example^", "||part.example^"}));
}

// The list and its includes share one time-out: once a hanging include has spent it, the
// includes after it are not asked for at all, and the list keeps its own rules, so a list
// of many such includes holds the check no longer than one.
TEST_F(CustomListReachTest, IncludesAfterTheListsTimeOutAreNotFetched) {
    const std::vector<std::string> slow = {"/slow-1.txt", "/slow-2.txt", "/slow-3.txt"};
    std::string body = "||own.example^\n";
    std::vector<std::string> expected = {"||own.example^"};
    for (const auto& path : slow) {
        lists->hang(path);
        body += "!#include " + path + "\n";
        expected.push_back("!#include " + path);
    }
    lists->set("/list.txt", body);
    session.close();
    timeoutMs = 3000;  // room for the list itself on a busy machine
    open();
    pb::InstallCustomFilterListRequest add;
    add.set_download_url(lists->url("/list.txt"));
    add.set_typed_by_user(true);
    const auto f = session.call<pb::InstallCustomFilterListResponse>(kInstallCustomFilterList, add).filter_list();
    EXPECT_EQ(rulesOf(f), expected);
    EXPECT_EQ(lists->hits(slow[0]), 1);
    for (size_t i = 1; i < slow.size(); ++i) EXPECT_EQ(lists->hits(slow[i]), 0) << slow[i];
}

}  // namespace
}  // namespace tessiva::flm::library::testing
