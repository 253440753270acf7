// The Safari update of the main program end to end: the filter-list manager library
// with a loopback catalogue and with the bundled Debian lists, the converter, the six
// rule files compiled by WebKit through the content-blocker host, and the engine.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app/main/PipelineStartup.h"
#include "app/main/tests/StoredUserRules.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "flm/library/tests/LoopbackServer.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using flm::library::testing::LoopbackServer;
using tessiva::testing::eventually;

class PipelineEndToEndTest : public ::testing::Test {
protected:
    std::unique_ptr<PipelineStartup> startup(const std::string& metadataUrl) {
        PipelineStartup::Options options;
        options.groupFolder = dir.path() / "group";
        options.flmLibrary = TESSIVA_FLM_LIBRARY;
        options.metadataUrl = metadataUrl;
        options.standardDefaults = std::make_shared<platform::UserDefaults>("com.brakvel.safari.Brakvel", dir / "standard");
        options.groupDefaults = std::make_shared<platform::UserDefaults>("group", dir / "groupDefaults");
        options.keychain = std::make_shared<test_support::MemoryItemStore>();
        return std::make_unique<PipelineStartup>(std::move(options));
    }

    // Waits for the run's last line, however long WebKit's compile takes; the run's
    // own waits (the request's debounce, reload retries) pass on the real clock. A run
    // that fails or is cancelled ends the wait as well, and fails the test.
    bool runEnds(int64_t id) {
        const std::string tag = "(ID: " + std::to_string(id) + ")";
        const std::string last = logs.waitForRecord([&](std::string_view text) {
            return text.find("Safari filters update ") != std::string_view::npos &&
                   text.find(tag) != std::string_view::npos && text.find(" started ") == std::string_view::npos;
        });
        const bool ended = last.find("Safari filters update ended " + tag) != std::string::npos;
        EXPECT_TRUE(ended) << last;
        return ended;
    }

    void expectSixCompiledBlockers(PipelineStartup& p) {
        for (auto type : allSafariBlockerTypes()) {
            if (type == SafariBlockerType::advanced) continue;
            EXPECT_TRUE(std::filesystem::exists(p.rulesStorage()->ruleFile(type))) << rawValue(type);
            // A web view under the product's store loads it by identifier.
            const platform::ContentFilterCompiler store(p.contentBlockerHost()->storeDirectory());
            EXPECT_TRUE(store.contains(std::string(bundleIdentifier(type)))) << rawValue(type);
            EXPECT_TRUE(p.contentBlockerHost()->isCompiledFromRuleFile(std::string(bundleIdentifier(type))))
                << rawValue(type);
        }
        EXPECT_TRUE(p.rulesStorage()->allRulesFilesExist());
        EXPECT_FALSE(logs.contains("exhausted after"));
    }

    // Every filter list but the user's rules.
    static std::vector<int64_t> everyListId(flm::FLM& flm) {
        std::vector<int64_t> ids;
        for (const auto& filter : flm.getAllFilters()) {
            if (filter.filterId != flm.constants().userRulesId) ids.push_back(filter.filterId);
        }
        return ids;
    }

    // A user rule written straight into the filter database, as a version without the
    // per-rule bound stored it.
    static void appendStoredUserRule(const std::filesystem::path& groupFolder, const std::string& rule) {
        std::filesystem::path database;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(groupFolder)) {
            if (entry.path().filename() == "bkflm_standard.db") database = entry.path();
        }
        ASSERT_FALSE(database.empty()) << groupFolder;
        mainprogram::appendStoredUserRule(database, rule);
    }

    tessiva::testing::ScopedLogCapture logs{LogLevel::info};
    tessiva::testing::TempDir dir{"pipeline-e2e"};
};

TEST_F(PipelineEndToEndTest, LoopbackCatalogueGivesSixCompiledBlockersAndAnEngine) {
    // A rule whose automaton doubles in WebKit with each of its 20 character classes,
    // written by a list and later by the user, each behind a broad or optional first
    // piece that once hid the classes from the bound: refused by name, it holds no compile.
    std::string classes;
    std::string otherClasses;
    for (int i = 0; i < 20; ++i) {
        classes += "[ab]";
        otherClasses += "[cd]";
    }
    const std::string listedClasses = "/[ab]a" + classes + "/$third-party";
    const std::string userClasses = "/a?c" + otherClasses + "$/";
    const std::string classesReason =
        " (URL pattern too complex: WebKit's automaton for it would pass 65536 states)";
    LoopbackServer server;
    auto entry = [&](int id, int group, const std::string& path) {
        return R"({"filterId": )" + std::to_string(id) + R"(, "groupId": )" + std::to_string(group) +
               R"(, "name": "List )" + std::to_string(id) + R"(", "downloadUrl": ")" + server.url(path) +
               R"(", "tags": [1], "trusted": true})";
    };
    server.set("/filters.json",
               R"({"groups": [{"groupId": 1, "groupName": "Ads"}, {"groupId": 2, "groupName": "Privacy"},
                              {"groupId": 3, "groupName": "Social"}],
                   "tags": [{"tagId": 1, "keyword": "recommended"}], "filters": [)" +
                   entry(2, 1, "/ads.txt") + "," + entry(3, 2, "/privacy.txt") + "," + entry(4, 3, "/social.txt") +
                   "]}");
    server.set("/ads.txt", "! Title: Ads\n||ads.example^\nexample.org##.banner\n"
                           "example.org#%#//scriptlet('set-constant', 'showAds', 'false')\n");
    server.set("/privacy.txt", "! Title: Privacy\n||tracker.example^$third-party\n" + listedClasses + "\n");
    server.set("/social.txt", "! Title: Social\n||widgets.example^\n");

    auto p = startup(server.url("/filters.json"));
    auto flm = p->filterListManager();
    flm->updateFilters(true, true);
    flm->drainUpdateQueue();
    ASSERT_TRUE(eventually([&] { return flm->isIndexFilterInstalled(3); }));
    flm->setFilters({2, 3, 4}, true);
    flm->updateFiltersByIds({2, 3, 4}, true, false);
    flm->drainUpdateQueue();

    p->start();
    ASSERT_TRUE(runEnds(1));
    expectSixCompiledBlockers(*p);
    EXPECT_TRUE(logs.contains("[Safari] list rule not converted: " + listedClasses + classesReason));
    const auto general = testing::readFile(p->rulesStorage()->ruleFile(SafariBlockerType::general));
    EXPECT_NE(general.find("ads\\\\.example"), std::string::npos);

    const auto page = p->webExtension()->lookup("https://example.org/article", std::nullopt);
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->scriptlets.size(), 1u);
    EXPECT_EQ(page->scriptlets[0].name, "set-constant");
    const auto other = p->webExtension()->lookup("https://elsewhere.example/", std::nullopt);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other->scriptlets.empty());

    // A change of the user rules reaches the blockers with the next run, even beside a
    // rule stored before the per-rule bound (a 1 MiB host, which WebKit would refuse): it
    // is refused by name, its start in the log, before any compile, and costs no blocker
    // the rest.
    p->supervisor();
    flm->saveUserRules(std::string("||user-blocked.example^"));
    const std::string huge = "||" + std::string(1 << 20, 'h') + ".example^";
    appendStoredUserRule(dir.path() / "group", huge);
    // So are a rule of 20,000 wildcards (40,017 characters, within the length bound),
    // refused by name before WebKit chokes on it, and rules an older version stored with
    // Unicode line separators, which the next change keeps whole.
    std::string wildcards = "||host.example/";
    for (int i = 0; i < 20000; ++i) wildcards += "*a";
    appendStoredUserRule(dir.path() / "group", wildcards);
    appendStoredUserRule(dir.path() / "group", userClasses);
    const std::vector<std::string> separated = {"||ls\u2028||ps", "||c1\u0085||x", "||pa\u2029||q"};
    for (const auto& rule : separated) appendStoredUserRule(dir.path() / "group", rule);
    ASSERT_TRUE(flm->addUserRule("||next-blocked.example^", true));
    p->updater()->requestUpdate();
    ASSERT_TRUE(runEnds(2));
    EXPECT_NE(testing::readFile(p->rulesStorage()->ruleFile(SafariBlockerType::custom)).find("user-blocked"),
              std::string::npos);
    expectSixCompiledBlockers(*p);
    const auto compiled = p->contentBlockerHost()->compiledRules(std::string(bundleIdentifier(SafariBlockerType::custom)));
    ASSERT_TRUE(compiled);
    EXPECT_NE(compiled->find("user-blocked"), std::string::npos);
    EXPECT_EQ(compiled->find("hhhhhhhh"), std::string::npos);
    EXPECT_TRUE(logs.contains("[Safari] user rule not converted: " + huge.substr(0, 200) +
                              "... (1048587 bytes) (URL pattern too complex: 1048587 bytes, at most 65536)"));
    EXPECT_NE(compiled->find("next-blocked"), std::string::npos);
    EXPECT_EQ(compiled->find("host\\\\.example"), std::string::npos);
    EXPECT_TRUE(logs.contains("URL pattern too complex: 20000 wildcards or repetitions, at most 100"));
    EXPECT_TRUE(logs.contains("[Safari] user rule not converted: " + userClasses + classesReason));
    EXPECT_FALSE(logs.contains("looking for the entries WebKit cannot compile")) << "no compile was held";
    std::vector<std::string> stored;
    for (const auto& rule : flm->getUserRules()) stored.push_back(rule.ruleText);
    for (const auto& rule : separated) {
        EXPECT_NE(std::find(stored.begin(), stored.end(), rule), stored.end()) << rule;
        EXPECT_EQ(compiled->find(".)?" + rule.substr(2, 2)), std::string::npos) << "a fragment of " << rule;
    }
    p->stop();
}

// An update that meets 40 pseudo-classes the converter does not know asks the installed
// WebKit about all of them in one probe, beside the one about the grammar's own table;
// the next update knows them and asks nothing.
TEST_F(PipelineEndToEndTest, NamesTheConverterDoesNotKnowGoToOneProbePerUpdate) {
    auto p = startup("");
    auto flm = p->filterListManager();
    flm->setFilters(everyListId(*flm), false);
    std::string rules = "example.org##.plain\nexample.org##video:muted\n";
    for (int i = 0; i < 39; ++i) rules += "example.org##div:made-up-" + std::to_string(i) + "\n";
    // Style text that would make pages load an address, or reach past its element.
    const std::pair<std::string, std::string> styles[] = {
        {"example.org#$#.x { background: URL(http://127.0.0.1:9/x) }", "Forbidden style in a CSS rule"},
        {R"(example.org##.x:style(background: \75 rl(http://127.0.0.1:9/x)))", "Forbidden style in a CSS rule"},
        {"example.org##.x:style(color: red; } body { display: none)", "The declarations of :style() may not hold braces"}};
    for (const auto& style : styles) rules += style.first + "\n";
    flm->saveUserRules(rules);

    p->start();
    ASSERT_TRUE(runEnds(1));
    expectSixCompiledBlockers(*p);
    EXPECT_EQ(p->contentBlockerHost()->selectorProbesStarted(), 2u);
    const auto custom = testing::readFile(p->rulesStorage()->ruleFile(SafariBlockerType::custom));
    EXPECT_NE(custom.find("video:muted"), std::string::npos) << custom;
    EXPECT_NE(custom.find(".plain"), std::string::npos) << custom;
    EXPECT_EQ(custom.find("made-up"), std::string::npos) << custom;
    EXPECT_TRUE(logs.contains("user rule not converted: example.org##div:made-up-38 (Unsupported pseudo-class "
                              ":made-up-38: the installed WebKit"));
    for (const auto& [rule, reason] : styles)
        EXPECT_TRUE(logs.contains("user rule not converted: " + rule + " (" + reason + ")")) << rule;
    for (auto type : allSafariBlockerTypes()) {
        const auto written = testing::readFile(p->rulesStorage()->ruleFile(type));
        EXPECT_EQ(written.find("127.0.0.1"), std::string::npos) << rawValue(type);
        EXPECT_EQ(written.find("body"), std::string::npos) << rawValue(type);
    }

    p->supervisor();
    flm->saveUserRules(rules + "||user-blocked.example^");
    p->updater()->requestUpdate();
    ASSERT_TRUE(runEnds(2));
    EXPECT_EQ(p->contentBlockerHost()->selectorProbesStarted(), 2u);
    p->stop();
}

// Rules each cheap alone but costly together in WebKit's automaton: six lines of a
// negated class nine times between two copies of one character, and 2,000 rules of eight
// classes after a head of their own. As the user's rules and then as a list the user
// added, each update ends with every blocker compiled and every rule WebKit gets none of
// named; the next single-rule change stops no compile and searches nothing.
TEST_F(PipelineEndToEndTest, RulesCheapAloneButCostlyTogetherAsUserRulesAndAsAList) {
    const auto repeated = [](const std::string& text, int count) {
        std::string out;
        for (int i = 0; i < count; ++i) out += text;
        return out;
    };
    std::vector<std::string> together;
    for (const char head : std::string("abcdef"))
        together.push_back("/" + std::string(1, head) + repeated("[^\\/]", 9) + std::string(1, head) + "/");
    std::string lines;
    for (const auto& rule : together) lines += rule + "\n";
    for (int i = 0; i < 2000; ++i) {
        const std::string head = {char('a' + i / 676 % 26), char('a' + i / 26 % 26), char('a' + i % 26)};
        lines += "/" + head + repeated("[" + head + "q]", 8) + "$/\n";
    }
    LoopbackServer server;
    server.set("/together.txt", "! Title: Together\n" + lines);

    auto p = startup("");
    auto flm = p->filterListManager();
    flm->setFilters(everyListId(*flm), false);
    flm->saveUserRules(lines);
    const auto custom = std::string(bundleIdentifier(SafariBlockerType::custom));
    // Each of the six lines is compiled, or named where the user sees what was left out.
    const auto everyLineCompiledOrNamed = [&](const std::string& origin) {
        const auto compiled = p->contentBlockerHost()->compiledRules(custom);
        ASSERT_TRUE(compiled);
        for (const auto& rule : together) {
            const auto head = rule.substr(1, 1);
            // Only these lines hold a negated class.
            const bool kept = compiled->find(head + "[^") != std::string::npos;
            const bool named = logs.contains(origin + " rule not converted: " + rule) ||
                               p->contentBlockerHost()->compileNotice(custom).find(head + "[^") != std::string::npos;
            EXPECT_TRUE(kept || named) << rule;
        }
    };
    // A run that stops no compile (no worker met its bounds) and searches nothing.
    const auto quietRun = [&](int64_t id) {
        const size_t before = logs.texts().size();
        ASSERT_TRUE(runEnds(id));
        const auto texts = logs.texts();
        for (size_t i = before; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].find("looking for the entries WebKit cannot compile"), std::string::npos) << texts[i];
            EXPECT_EQ(texts[i].find("not searched again"), std::string::npos) << texts[i];
        }
    };
    const auto timed = [](const char* what, const auto& step) {
        const auto began = std::chrono::steady_clock::now();
        step();
        std::printf("%s: %.1f s\n", what,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    };

    timed("user rules, first update", [&] {
        p->start();
        ASSERT_TRUE(runEnds(1));
    });
    expectSixCompiledBlockers(*p);
    everyLineCompiledOrNamed("user");
    p->supervisor();
    ASSERT_TRUE(flm->addUserRule("||next-blocked.example^", true));
    timed("user rules, next change", [&] {
        p->updater()->requestUpdate();
        quietRun(2);
    });
    EXPECT_NE(p->contentBlockerHost()->compiledRules(custom)->find("next-blocked"), std::string::npos);

    // The same lines as a list the user added, served from this machine.
    flm->saveUserRules(std::string("||only-user.example^"));
    std::string failure;
    const auto listId = flm->installCustomFilter(server.url("/together.txt"), false, std::string("Together"), std::nullopt,
                                                 flm::ListAddressOrigin::typedByUser, &failure);
    ASSERT_GT(listId, 0) << failure;
    flm->setFilters({listId}, true);
    timed("list, first update", [&] {
        p->updater()->requestUpdate();
        ASSERT_TRUE(runEnds(3));
    });
    expectSixCompiledBlockers(*p);
    everyLineCompiledOrNamed("list");
    ASSERT_TRUE(flm->addUserRule("||next-after-list.example^", true));
    timed("list, next change", [&] {
        p->updater()->requestUpdate();
        quietRun(4);
    });
    EXPECT_NE(p->contentBlockerHost()->compiledRules(custom)->find("next-after-list"), std::string::npos);
    p->stop();
}

// The first scriptlet rule of the advanced rules that names one plain domain.
std::optional<std::string> scriptletDomain(const std::filesystem::path& rulesText) {
    std::ifstream in(rulesText);
    std::string line;
    while (std::getline(in, line)) {
        const auto marker = line.find("#%#//scriptlet(");
        if (marker == std::string::npos || marker == 0) continue;
        const std::string domain = line.substr(0, marker);
        if (domain.find_first_of(",~*/|[") != std::string::npos || domain.find('.') == std::string::npos) continue;
        return domain;
    }
    return std::nullopt;
}

TEST_F(PipelineEndToEndTest, BundledDebianListsWithEveryFilterOn) {
    auto p = startup("");
    auto flm = p->filterListManager();
    const auto ids = everyListId(*flm);
    ASSERT_GE(ids.size(), 6u);
    flm->setFilters(ids, true);

    p->start();
    ASSERT_TRUE(runEnds(1));
    expectSixCompiledBlockers(*p);
    EXPECT_GT(std::filesystem::file_size(p->rulesStorage()->ruleFile(SafariBlockerType::general)), 1'000'000u);

    const auto domain = scriptletDomain(p->rulesStorage()->ruleFile(SafariBlockerType::advanced));
    ASSERT_TRUE(domain.has_value());
    const auto page = p->webExtension()->lookup("https://" + *domain + "/", std::nullopt);
    ASSERT_TRUE(page.has_value());
    EXPECT_FALSE(page->scriptlets.empty()) << *domain;
    p->stop();
}

}  // namespace
}  // namespace tessiva::app
