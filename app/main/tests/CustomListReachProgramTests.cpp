// The running main program, in a network namespace with a public-looking address and a
// service of this computer: lists added through the filters page's own services, through
// a web page's subscribe link, and from a settings archive through a SOCKS proxy reach
// nothing of this computer at the add, the import or any later update. Only an address
// the user typed there for a list is reached, and only that address.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>

#include "app/main/tests/MainProgramProcess.h"
#include "flm/library/tests/LoopbackServer.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/IsolatedNetwork.h"
#include "testsupport/RebindingResolver.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/SocksProxy.h"
#include "testsupport/ZipMaking.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using flm::library::testing::LoopbackServer;
using mainprogram::MainProgram;
using mainprogram::stringRequest;

constexpr const char* kPublic = "203.0.114.12";  // outside every private, loopback and reserved range

std::string percentEncoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

class CustomListReachProgramTest : public mainprogram::MainProgramTest {
protected:
    void SetUp() override {
        MainProgramTest::SetUp();
        TESSIVA_REQUIRE_READY(network, "no network namespace of its own");
        environment.useHttpProxy(std::nullopt);
        local.emplace();
        lists.emplace(kPublic);
        local->set("/secret.txt", "SECRET-TOKEN=42\n");
        // Onboarding was completed in an earlier run.
        platform::UserDefaults("com.brakvel.safari.Brakvel", home / "com.brakvel.safari.Brakvel" / "Library" / "Preferences")
            .set("firstRun", false);
    }

    // The script's forced update of every list, and what its end is known by.
    const std::string forcedUpdate = "call FiltersService.RequestFiltersUpdate\n";
    const std::vector<std::string> forcedUpdateEnded = {"[FLM] filtersForceUpdate", "[FLM] filtersUpdate end"};

    tessiva::testing::IsolatedNetwork network{kPublic};
    tessiva::testing::ScopedEnvironment environment;
    std::optional<LoopbackServer> local;  // this computer's own service
    std::optional<LoopbackServer> lists;  // a list host on the internet
};

// Lists added as the filters page adds them (its "Check", then "Add"): one the user typed
// on the internet, one a web page offered through the subscribe link, the same link naming
// this computer's service, and one the user typed on this computer. The includes and the
// later updates of the first two lead to the service (or nowhere: a dead include keeps the
// list); nothing reaches it, and the page's address of this computer is refused where the
// user's own is fetched at every update.
TEST_F(CustomListReachProgramTest, ListsAddedByHandOrThroughTheSubscribeLinkReachOnlyWhatTheUserTyped) {
    lists->set("/hand.txt", "! Title: Hand\n||hand-kept.example^\n!#include /redir.txt\n!#include /gone.txt\n");
    lists->set("/offered.txt", "! Title: Offered\n||offered-kept.example^\n!#include /redir.txt\n");
    lists->redirect("/redir.txt", local->url("/secret.txt"));
    local->set("/list.txt", "! Title: Mine\n||local-kept.example^\n!#include /more.txt\n");
    local->set("/more.txt", "||more.example^\n");
    const std::string typed = lists->url("/hand.txt"), offered = lists->url("/offered.txt"),
                      offeredLocal = local->url("/secret.txt"), typedLocal = local->url("/list.txt");
    std::string script;
    for (const auto& [url, title] : {std::pair{typed, "Hand"}, std::pair{offered, "Offered"},
                                     std::pair{offeredLocal, "Page's"}, std::pair{typedLocal, "Mine"}}) {
        script += "call FiltersService.CheckCustomFilter " + stringRequest(url) + "\n";
        script += "call FiltersService.ConfirmAddCustomFilter " + mainprogram::addCustomListRequest(url, title, false) + "\n";
    }
    script += "call FiltersService.GetFiltersMetadata\n";
    runUntil(script, {"Script call FiltersService.GetFiltersMetadata answered"},
             {"bktessivaInternal:subscribe_filter?url=" + percentEncoded(offered),
              "bktessivaInternal:subscribe_filter?url=" + percentEncoded(offeredLocal)});
    const std::string added = log();
    // Both subscriptions were handed to the settings page before the first check came.
    const size_t firstCheck = added.find("Script call FiltersService.CheckCustomFilter");
    const size_t shown = added.find("Headless: show settings");
    ASSERT_NE(shown, std::string::npos) << added;
    EXPECT_LT(added.find("Headless: show settings", shown + 1), firstCheck) << added;
    EXPECT_NE(added.find("Failed to add custom filter"), std::string::npos) << "the page's local address";
    EXPECT_EQ(added.find("Failed to add custom filter"), added.rfind("Failed to add custom filter")) << added;
    EXPECT_GT(lists->hits("/redir.txt"), 0) << "the includes were asked for on the internet";
    EXPECT_EQ(local->hits("/more.txt"), 0) << "the typed local list's include is not its address";
    for (const char* kept : {"hand-kept.example", "offered-kept.example", "local-kept.example"})
        EXPECT_NE(dataHolding(kept), std::nullopt) << kept;

    // Every list is fetched again; the two on the internet now lead to the service.
    lists->redirect("/hand.txt", local->url("/secret.txt"));
    lists->redirect("/offered.txt", local->url("/secret.txt"));
    local->set("/list.txt", "! Title: Mine\n||local-later.example^\n");
    const int localListAsked = local->hits("/list.txt");
    runUntil(forcedUpdate, forcedUpdateEnded);
    EXPECT_GT(local->hits("/list.txt"), localListAsked) << "the user's own local list is fetched again";
    EXPECT_NE(dataHolding("local-later.example"), std::nullopt);
    EXPECT_EQ(local->hits("/secret.txt"), 0) << log();
    EXPECT_EQ(dataHolding("SECRET-TOKEN"), std::nullopt);
}

// A list of an archive, fetched through a SOCKS proxy of the user's environment whose name
// answers the check with the internet and the next question with this computer: the proxy
// is handed the checked address at the import (SOCKS5) and at the update (SOCKS4), and
// this computer's service hears nothing.
TEST_F(CustomListReachProgramTest, AnArchivesListThroughASocksProxyReachesOnlyTheCheckedAddress) {
    tessiva::testing::RebindingResolver names(network);
    TESSIVA_REQUIRE_READY(names, "no name server of the test's own");
    tessiva::testing::SocksProxy socks;
    // The service listens where the name turned to 127.0.0.1 would be asked.
    const int port = std::stoi(lists->url("/").substr(lists->url("/").rfind(':') + 1));
    local.emplace("127.0.0.1", port);
    local->set("/socks.txt", "SECRET-TOKEN=42\n");
    lists->set("/socks.txt", "||socks-kept.example^\n");
    const std::string name = "lists.rebind.test";
    const std::string url = "http://" + name + ":" + std::to_string(port) + "/socks.txt";
    const std::string manifest = R"({"manifest": {"version": "1", "appVersion": "3.0", "timestamp": 1, )";
    const fs::path archive = dir / "socks.tessivasettings";
    tessiva::testing::makeZip(
        archive, {{"preferences.json", manifest + R"("settingsType": "preferences"}, "payload": {"quitOption": 2}})"},
                  {"blockingFilters/1001.json",
                   manifest + R"("settingsType": "blockingFilters"}, "payload": {"filterId": 1001, "custom": true, )"
                              R"("enabled": true, "trusted": false, "name": "Socks", "subscriptionUrl": ")" + url + R"(", "rules": []}})"}});

    // The import looks at the address as it reads the archive, then checks it as it
    // fetches: the next question after those two is answered with this computer.
    names.answer(name, {kPublic, kPublic, "127.0.0.1"});
    environment.set("all_proxy", socks.url("socks5"));
    importAsTheUser(archive);
    ASSERT_NE(log().find("Commit transaction succeeded"), std::string::npos) << log();
    EXPECT_NE(dataHolding("socks-kept.example"), std::nullopt);

    lists->set("/socks.txt", "||socks-later.example^\n");
    names.answer(name, {kPublic, "127.0.0.1"});
    environment.set("all_proxy", socks.url("socks4"));
    runUntil(forcedUpdate, forcedUpdateEnded);
    EXPECT_NE(dataHolding("socks-later.example"), std::nullopt) << log();

    const std::string checked = std::string(kPublic) + ":" + std::to_string(port);
    for (const auto& destination : socks.destinations()) EXPECT_EQ(destination, checked);
    EXPECT_GE(socks.destinations().size(), 2u);
    EXPECT_EQ(local->hits("/socks.txt"), 0) << log();
    EXPECT_EQ(dataHolding("SECRET-TOKEN"), std::nullopt);
}

}  // namespace
}  // namespace tessiva::app
