#include <gtest/gtest.h>

#include <fcntl.h>
#include <gio/gio.h>
#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <spawn.h>
#include <signal.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/gnomeweb/GnomeWebPublisher.h"
#include "platform/contentblocker/gnomeweb/JoinedRules.h"
#include "platform/contentblocker/gnomeweb/testing/FakeGnomeWebSettings.h"
#include "platform/contentblocker/gnomeweb/testing/ToldState.h"
#include "platform/contentblocker/gnomeweb/testing/WatchedGnomeWebCompiles.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

// GIO picks its settings back-end once per process: every test here writes GNOME Web's
// settings into one keyfile in a temporary configuration folder.
// The publisher's own process (below) keeps the configuration folder it is given.
constexpr const char* kOwnProcessDir = "TESSIVA_TEST_GNOMEWEB_DIR";
class KeyfileSettings : public ::testing::Environment {
public:
    void SetUp() override {
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        if (std::getenv(kOwnProcessDir)) return;
        config_ = std::make_unique<tessiva::testing::TempDir>("tessiva-gsettings");
        ::setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    }
    void TearDown() override { config_.reset(); }

private:
    std::unique_ptr<tessiva::testing::TempDir> config_;
};
const auto* const kKeyfileSettings = ::testing::AddGlobalTestEnvironment(new KeyfileSettings);

std::string blockRule(const std::string& filter) {
    return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"block"}})";
}
std::string exceptionRule(const std::string& filter) {
    return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"ignore-previous-rules"}})";
}

// A host of one blocker, "General", that blocks "ads" and has compiled it once; nothing
// when WebKit did not compile it.
std::shared_ptr<ContentBlockerHost> compiledGeneralBlocker(tessiva::testing::TempDir& dir) {
    dir.write("general.json", "[" + blockRule("ads") + "]");
    auto host = std::make_shared<ContentBlockerHost>(
        std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "general.json", true}}},
        dir / "store", dir / "states.json");
    if (host->reloadContentBlocker("com.example.General")) return nullptr;
    return host;
}

constexpr const char* kPlaceholder = R"([{"trigger":{"url-filter":".*","if-domain":["example.invalid"]},"action":{"type":"ignore-previous-rules"}}])";
constexpr const char* kUserEntry = "https://lists.example.org/theirs.json";

// A rule by name: names starting with "e" are exceptions, "P" is the placeholder.
std::string ruleNamed(const std::string& name) {
    if (name == "P") return std::string(kPlaceholder).substr(1, std::string(kPlaceholder).size() - 2);
    return name[0] == 'e' ? exceptionRule(name) : blockRule(name);
}
std::string listNamed(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const auto& name : names) out += (out.size() > 1 ? "," : "") + ruleNamed(name);
    return out + "]";
}

TEST(JoinedRulesTest, JoinsBlockersWithoutPlaceholdersOrRepeatsAndCutsBlockingRulesFirst) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> blockers;
        std::size_t limit;
        std::vector<std::string> kept;
        std::size_t leftOut;
    };
    const std::vector<Case> cases{
        {"in order", {{"b1", "e1", "b2"}, {"e2", "b3"}}, 5, {"b1", "e1", "b2", "e2", "b3"}, 0},
        {"placeholders dropped", {{"b1", "P"}, {"P"}, {"P", "b2"}}, 10, {"b1", "b2"}, 0},
        {"only placeholders", {{"P"}, {"P"}}, 10, {}, 0},
        // The rules every blocker carries come once, where their last copy was.
        {"repeats once, at their last place", {{"b1", "u1"}, {"b2", "u1"}, {"u1"}}, 10, {"b1", "b2", "u1"}, 0},
        {"exceptions after what they except", {{"b1", "eu"}, {"b2", "eu"}, {"b3", "eu"}}, 10, {"b1", "b2", "b3", "eu"}, 0},
        {"a repeat's earlier copy counts for nothing", {{"b1", "b2"}, {"b1"}}, 2, {"b2", "b1"}, 0},
        {"cut from the end", {{"b1", "e1", "b2"}, {"e2", "b3"}}, 3, {"b1", "e1", "e2"}, 2},
        {"exceptions kept", {{"b1", "e1", "b2"}, {"e2", "b3"}}, 2, {"e1", "e2"}, 3},
        {"exceptions cut only when they alone are too many", {{"b1", "e1", "b2"}, {"e2", "b3"}}, 1, {"e1"}, 4},
        // The user's rules stand last in every blocker: the lists' rules go before them.
        {"the user's rules kept", {{"b1", "b2", "u1"}, {"b3", "u1"}}, 2, {"b1", "u1"}, 2},
        {"then the user's rules, exceptions last", {{"b1", "e1", "u1"}, {"b2", "u1"}}, 2, {"e1", "u1"}, 2},
        {"a repeat within one list is not the user's", {{"b1", "b2", "b1"}, {"b3"}}, 1, {"b2"}, 2},
    };
    for (const auto& c : cases) {
        JoinedRules joined(kPlaceholder);
        for (const auto& blocker : c.blockers) ASSERT_TRUE(joined.append(listNamed(blocker))) << c.what;
        EXPECT_EQ(joined.cutTo(c.limit), c.leftOut) << c.what;
        std::vector<std::string> kept;
        for (const auto& rule : nlohmann::json::parse(joined.json())) kept.push_back(rule["trigger"]["url-filter"]);
        EXPECT_EQ(kept, c.kept) << c.what;
        EXPECT_EQ(joined.size(), c.kept.size()) << c.what;
    }
}

TEST(JoinedRulesTest, TheJoinedListIsAsciiAndReadsBackAsTheRulesWere) {
    const std::string selector = "[title^=\"An\u200Conymous\"], .\u5E83\u544A, .a\U0001F600";
    // A blocker's file as UTF-8, as a rule file written by another tool may be.
    const auto hiding = nlohmann::json::array(
        {{{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "css-display-none"}, {"selector", selector}}}}});
    JoinedRules joined;
    ASSERT_TRUE(joined.append(hiding.dump()));
    const std::string json = joined.json();
    EXPECT_TRUE(std::all_of(json.begin(), json.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        << json;
    EXPECT_EQ(nlohmann::json::parse(json)[0]["action"]["selector"], selector);
}

// Whether a blocker gives anything but placeholders (protection off gives only them) is
// told without reading its whole list.
TEST(JoinedRulesTest, AListHoldsRulesWhenAnEntryIsNotAPlaceholder) {
    const JoinedRules joined(kPlaceholder);
    const struct {
        std::string rules;
        bool holds;
    } cases[] = {
        {"[]", false},
        {kPlaceholder, false},
        {listNamed({"P", "P"}), false},
        {listNamed({"P", "b1"}), true},
        {listNamed({"b1", "P"}), true},
        {listNamed({"e1"}), true},
        {"{\"trigger\":{}}", false},
        {"[" + blockRule("a") + ",", true},  // read no further than its first rule
        {"not a list", false},
    };
    for (const auto& c : cases) EXPECT_EQ(joined.holdsRules(c.rules), c.holds) << c.rules;
}

TEST(JoinedRulesTest, SomethingOtherThanAListOfRulesIsRefusedWhole) {
    JoinedRules joined;
    ASSERT_TRUE(joined.append("[" + blockRule("a") + "]"));
    for (const std::string bad : {"", "{}", "[1,", "\"rules\""}) EXPECT_FALSE(joined.append(bad)) << bad;
    EXPECT_EQ(joined.size(), 1u);
}

struct PublisherFixture {
    tessiva::testing::TempDir dir;
    std::shared_ptr<ContentBlockerHost> host = std::make_shared<ContentBlockerHost>(
        std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "general.json", true}},
                                                           {"com.example.Privacy", {dir / "privacy.json", true}},
                                                           {"com.example.Custom", {dir / "custom.json", true}}},
        dir / "store", dir / "states.json");
    std::shared_ptr<GnomeWebSettings> settings;
    std::shared_ptr<GnomeWebPublisher> publisher;
    std::atomic<bool> protection{true};

    explicit PublisherFixture(std::shared_ptr<GnomeWebSettings> chosen = gioGnomeWebSettings(),
                              JoinedRules::Bound joinedBound = nullptr)
        : settings(std::move(chosen)) {
        host->servePlaceholderWhileProtectionOff([this] { return protection.load(); }, kPlaceholder);
        GnomeWebPublisher::Options options{{"com.example.General", "com.example.Privacy", "com.example.Custom"},
                                           dir / "published", kPlaceholder, 3};
        options.joinedBound = std::move(joinedBound);
        publisher = std::make_shared<GnomeWebPublisher>(host, settings, std::move(options));
        weakPublisher = publisher;
        host->onServedRulesChanged([this] {
            if (auto p = weakPublisher.lock()) p->requestPublish();
        });
        EXPECT_FALSE(settings->setContentFilters({kUserEntry}));
        EXPECT_FALSE(settings->setAdblockEnabled(false));
    }
    std::weak_ptr<GnomeWebPublisher> weakPublisher;

    void writeAndReload(const std::string& name, const std::string& identifier, const std::string& rules) {
        dir.write(name, rules);
        host->reloadContentBlocker(identifier);
    }
    std::string publishedRules() const {
        const auto urls = settings->contentFilters();
        EXPECT_EQ(urls.size(), 2u);
        EXPECT_EQ(urls.front(), kUserEntry);
        return tessiva::testing::readFile(urls.back().substr(std::string("file://").size()));
    }
    std::vector<std::filesystem::path> publishedFiles() const {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "published")) files.push_back(entry.path());
        return files;
    }
};

std::string listOf(const std::vector<std::string>& rules) {
    std::string out = "[";
    for (const auto& rule : rules) out += (out.size() > 1 ? "," : "") + rule;
    return nlohmann::ordered_json::parse(out + "]").dump();
}

TEST(GnomeWebPublisherTest, SwitchedOnItNamesOneFileOfTheEnabledBlockersInOrderAndKeepsTheUsersEntries) {
    PublisherFixture f;
    f.writeAndReload("privacy.json", "com.example.Privacy", "[" + blockRule("tracker") + "]");
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "," + exceptionRule("good") + "]");
    // Refused by WebKit: it would make GNOME Web refuse the whole file.
    f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("[z-a]") + "]");
    EXPECT_FALSE(f.publisher->isSwitchedOn());
    EXPECT_TRUE(f.publisher->isBrowserInstalled());

    f.publisher->switchOn(true);
    f.publisher->waitUntilPublished();
    EXPECT_TRUE(f.publisher->isSwitchedOn());
    const auto rules = f.publishedRules();
    EXPECT_EQ(rules, listOf({blockRule("ads"), exceptionRule("good"), blockRule("tracker")}));
    EXPECT_EQ(f.settings->contentFilters().back(), "file://" + f.publisher->fileFor(rules).string());
    EXPECT_TRUE(f.settings->adblockEnabled());

    // A changed blocker is published under a new name; the old file goes.
    f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("mine") + "]");
    f.publisher->waitUntilPublished();
    // Over the limit of three: the last blocking rule is left out, the exception stays.
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads"), exceptionRule("good"), blockRule("tracker")}));
    f.host->setEnabled("com.example.General", false);
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("tracker"), blockRule("mine")}));
    EXPECT_EQ(f.publishedFiles(), std::vector{f.publisher->fileFor(f.publishedRules())});

    // Protection off beside the user's own list: GNOME Web's own ad blocking goes off (the
    // user's list pauses too) and the product's entry stays, so GNOME Web keeps its
    // compiled copy and filters with it again, from its cache, when protection is back.
    const auto beforeOff = f.settings->contentFilters();
    // As an update reloads them: one batch, one publish at its end.
    const auto reloadAll = [&f] {
        {
            const auto batch = f.publisher->hold();
            for (const auto* id : {"com.example.General", "com.example.Privacy", "com.example.Custom"})
                f.host->reloadContentBlocker(id);
        }
        f.publisher->waitUntilPublished();
    };
    f.protection = false;
    reloadAll();
    EXPECT_FALSE(f.settings->adblockEnabled());
    EXPECT_EQ(f.settings->contentFilters(), beforeOff);
    EXPECT_TRUE(f.publisher->isSwitchedOn());
    EXPECT_FALSE(f.publisher->isAdblockOffByHand());
    f.protection = true;
    reloadAll();
    EXPECT_TRUE(f.settings->adblockEnabled());
    EXPECT_EQ(f.settings->contentFilters(), beforeOff);

    // Switched off with protection off: the user's own list filters again.
    f.protection = false;
    reloadAll();
    f.publisher->switchOn(false);
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.settings->contentFilters(), std::vector<std::string>{kUserEntry});
    EXPECT_TRUE(f.settings->adblockEnabled());
    EXPECT_TRUE(f.publishedFiles().empty());
    EXPECT_FALSE(f.publisher->isSwitchedOn());
}

// The switch on, like any list, waits for the update under way (its rules are not whole
// yet) while it shows at once; the switch off is served at once.
TEST(GnomeWebPublisherTest, RequestsMadeDuringAnUpdateMakeOnePublishAtItsEndWhileASwitchOffIsServedAtOnce) {
    auto counted = std::make_shared<testing::FakeGnomeWebSettings>(true);
    PublisherFixture f(counted);
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "]");
    f.publisher->waitUntilPublished();
    {
        // An update, and the batch of reloads within it.
        auto update = f.publisher->hold();
        auto batch = f.publisher->hold();
        const int before = counted->writes();
        f.publisher->switchOn(true);
        EXPECT_TRUE(f.publisher->isSwitchedOn());

        f.writeAndReload("privacy.json", "com.example.Privacy", "[" + blockRule("tracker") + "]");
        f.host->setEnabled("com.example.General", false);
        f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("mine") + "]");
        f.host->setEnabled("com.example.General", true);
        for (int i = 0; i < 20; ++i) f.publisher->requestPublish();
        batch.reset();
        f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("mine-too") + "]");
        EXPECT_EQ(counted->contentFilters(), std::vector<std::string>{kUserEntry});
        update.reset();
        f.publisher->waitUntilPublished();
        EXPECT_EQ(counted->writes(), before + 1);
    }
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads"), blockRule("tracker"), blockRule("mine-too")}));
    EXPECT_EQ(f.publishedFiles(), std::vector{f.publisher->fileFor(f.publishedRules())});
    {
        const auto update = f.publisher->hold();
        f.publisher->switchOn(false);
        f.publisher->waitUntilSwitched();
        EXPECT_FALSE(f.publisher->isSwitchedOn());
    }
    f.publisher->waitUntilPublished();
    EXPECT_EQ(counted->contentFilters(), std::vector<std::string>{kUserEntry});
}

// GNOME Web as installed names a list of its own: that is not a list the user gave.
// Protection off and on, and the switch off and on, keep the blockers' entry in GNOME
// Web's cache by its own ad blocking alone; only a list the user gave has GNOME Web's ad
// blocking back on after the switch off, for that list.
TEST(GnomeWebPublisherTest, GnomeWebsOwnDefaultListIsNotTheUsersAndOffKeepsTheBlockersEntryCompiled) {
    struct Case {
        const char* name;
        bool usersList;
        bool adblockAfterSwitchOff;
    };
    for (const auto& c : {Case{"as installed", false, false}, Case{"with a list of the user's", true, true}}) {
        SCOPED_TRACE(c.name);
        PublisherFixture f;  // GNOME Web's installed schema, in a keyfile
        auto entries = f.settings->defaultContentFilters();
        ASSERT_FALSE(entries.empty()) << "the installed schema names no list of its own";
        if (c.usersList) entries.push_back(kUserEntry);
        ASSERT_EQ(f.settings->setContentFilters(entries), std::nullopt);
        ASSERT_EQ(f.settings->setAdblockEnabled(true), std::nullopt);
        f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "]");
        f.publisher->switchOn(true);
        f.publisher->waitUntilSwitched();
        const auto on = f.settings->contentFilters();
        ASSERT_EQ(on.size(), entries.size() + 1);
        const auto protect = [&f](bool protectionOn) {
            f.protection = protectionOn;
            ASSERT_EQ(f.host->reloadContentBlocker("com.example.General"), std::nullopt);
            f.publisher->waitUntilPublished();
        };
        for (int round = 0; round < 2; ++round) {
            protect(false);
            EXPECT_FALSE(f.settings->adblockEnabled());
            EXPECT_EQ(f.settings->contentFilters(), on);
            protect(true);
            EXPECT_TRUE(f.settings->adblockEnabled());
            EXPECT_EQ(f.settings->contentFilters(), on);
        }
        f.publisher->switchOn(false);
        f.publisher->waitUntilPublished();
        EXPECT_EQ(f.settings->contentFilters(), entries);
        EXPECT_EQ(f.settings->adblockEnabled(), c.adblockAfterSwitchOff);
        f.publisher->switchOn(true);
        f.publisher->waitUntilSwitched();
        EXPECT_EQ(f.settings->contentFilters(), on);
        EXPECT_TRUE(f.settings->adblockEnabled());
    }
}

// GNOME Web's ad blocking switched off by hand while it has the blockers: told to the
// switches, and no publish switches it back on; it, or the product's switch, turned on
// again filters with the blockers.
TEST(GnomeWebPublisherTest, AdBlockingSwitchedOffByHandIsToldAndStaysOffUntilSwitchedOnAgain) {
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    PublisherFixture f(settings);
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "]");
    f.publisher->switchOn(true);
    f.publisher->waitUntilSwitched();
    ASSERT_TRUE(settings->adblockEnabled());
    EXPECT_FALSE(f.publisher->isAdblockOffByHand());
    std::atomic<int> told{0};
    const auto observation = f.publisher->observeState([&told] { ++told; });

    ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
    EXPECT_TRUE(f.publisher->isAdblockOffByHand());
    EXPECT_GE(told.load(), 1);
    // A new list, and protection off and on: listed, but GNOME Web's switch stays off.
    f.writeAndReload("privacy.json", "com.example.Privacy", "[" + blockRule("tracker") + "]");
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads"), blockRule("tracker")}));
    for (const bool protection : {false, true}) {
        f.protection = protection;
        f.host->reloadContentBlocker("com.example.General");
        f.publisher->waitUntilPublished();
        EXPECT_FALSE(settings->adblockEnabled()) << "protection " << protection;
        EXPECT_TRUE(f.publisher->isAdblockOffByHand()) << "protection " << protection;
    }
    EXPECT_TRUE(f.publisher->isSwitchedOn());

    ASSERT_EQ(settings->setAdblockEnabled(true), std::nullopt);
    EXPECT_FALSE(f.publisher->isAdblockOffByHand());
    // Off by hand again, then the product's switch off and on: on is the user's choice.
    ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
    f.publisher->switchOn(false);
    f.publisher->waitUntilSwitched();
    EXPECT_FALSE(f.publisher->isAdblockOffByHand());
    f.publisher->switchOn(true);
    f.publisher->waitUntilSwitched();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_FALSE(f.publisher->isAdblockOffByHand());
}

// Across a start: GNOME Web's ad blocking that the product switched off (protection off)
// comes back on with protection, also when a build before the product's mark paused it;
// one switched off by hand stays off.
TEST(GnomeWebPublisherTest, AfterARestartOnlyAdBlockingTheProductSwitchedOffComesBackOn) {
    const struct {
        const char* name;
        bool byHand;
        bool markLeft;  // the mark a pause leaves; builds before it left none
    } cases[] = {{"switched off by the product", false, true},
                 {"switched off by hand", true, false},
                 {"switched off by a build that left no mark", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool byHand = c.byHand;
        tessiva::testing::TempDir dir;
        auto host = compiledGeneralBlocker(dir);
        ASSERT_TRUE(host);
        std::atomic<bool> protection{true};
        host->servePlaceholderWhileProtectionOff([&protection] { return protection.load(); }, kPlaceholder);
        std::atomic<GnomeWebPublisher*> running{nullptr};
        host->onServedRulesChanged([&running] {
            if (auto* publisher = running.load()) publisher->requestPublish();
        });
        const auto protect = [&](bool on) {
            protection = on;
            ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
            running.load()->waitUntilPublished();
        };
        auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
        const GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", kPlaceholder};
        {
            GnomeWebPublisher before(host, settings, options);
            running = &before;
            before.switchOn(true);
            before.waitUntilPublished();
            if (byHand) ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
            else protect(false);
            ASSERT_FALSE(settings->adblockEnabled());
            running = nullptr;
        }
        const auto mark = dir / "published" / "ad-blocking-off-by-tessiva";
        EXPECT_EQ(std::filesystem::exists(mark), !byHand);
        if (!c.markLeft) std::filesystem::remove(mark);
        GnomeWebPublisher after(host, settings, options);
        running = &after;
        EXPECT_EQ(after.isAdblockOffByHand(), byHand);
        protect(true);
        EXPECT_EQ(settings->adblockEnabled(), !byHand);
        EXPECT_EQ(after.isAdblockOffByHand(), byHand);
        running = nullptr;
    }
}

// A list whose writing was cut short (the program killed) leaves a hidden file, which
// the next start removes; the published lists stay.
TEST(GnomeWebPublisherTest, AListWhoseWritingWasCutShortIsRemovedAtTheNextStart) {
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    tessiva::testing::TempDir dir;
    const auto folder = dir / "published";
    std::filesystem::create_directories(folder);
    const std::string published = "rules-" + std::string(64, 'a') + ".json";
    for (const auto& name : {published, "." + published + ".tmp-Xy12Ab"}) tessiva::testing::writeFile(folder / name, "[");
    auto host = compiledGeneralBlocker(dir);
    ASSERT_TRUE(host);
    GnomeWebPublisher publisher(host, settings, GnomeWebPublisher::Options{{"com.example.General"}, folder, kPlaceholder});
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{published});
}

TEST(GnomeWebPublisherTest, ABlockerKeepsTheRulesItLastCompiledAndOneThatNeverCompiledIsLeftOut) {
    PublisherFixture f;
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "]");
    // Refused by WebKit from the start: nothing of it can be given.
    f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("[z-a]") + "]");
    f.publisher->switchOn(true);
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads")}));

    // New rules that do not compile, then the rule file set aside by the next update:
    // the blocker still filters with what it compiled, and so does GNOME Web.
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("[z-a]") + "," + blockRule("[y-b]") + "]");
    f.writeAndReload("custom.json", "com.example.Custom", "[" + blockRule("mine") + "]");
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads"), blockRule("mine")}));
    std::filesystem::rename(f.dir / "general.json", f.dir / "general.json.previous");
    f.publisher->requestPublish();
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads"), blockRule("mine")}));

    // An entry WebKit refuses beside others is left out of the blocker, and of GNOME Web's list.
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("[z-a]") + "," + blockRule("more") + "]");
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("more"), blockRule("mine")}));
}

// What the joined list as one cannot hold, though each blocker can, leaves GNOME Web's
// list only; the blocker keeps serving it.
TEST(GnomeWebPublisherTest, RulesTheJoinedListsBoundNamesAreLeftOutOfGnomeWebsListOnly) {
    std::vector<std::string> counted;
    PublisherFixture f(gioGnomeWebSettings(), [&counted](const std::vector<std::string>& entries) {
        counted = entries;
        std::vector<std::pair<std::size_t, std::string>> past;
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].find("tracker") != std::string::npos) past.emplace_back(i, "too costly together");
        return past;
    });
    f.writeAndReload("general.json", "com.example.General", "[" + blockRule("ads") + "]");
    f.writeAndReload("privacy.json", "com.example.Privacy", "[" + blockRule("tracker") + "]");
    f.publisher->switchOn(true);
    f.publisher->waitUntilPublished();
    EXPECT_EQ(f.publishedRules(), listOf({blockRule("ads")}));
    EXPECT_EQ(counted.size(), 2u);
    const auto served = f.host->compiledRules("com.example.Privacy");
    ASSERT_TRUE(served);
    EXPECT_EQ(nlohmann::ordered_json::parse(*served).dump(), listOf({blockRule("tracker")}));
}

// "Reload content blockers" during an update: a blocker being compiled again still gives
// the rules of the filter it serves, so GNOME Web's list never holds less meanwhile.
TEST(GnomeWebPublisherTest, ABlockerBeingCompiledGivesTheRulesItServesUntilItsCompileEnds) {
    tessiva::testing::TempDir dir;
    // The worker waits on a pipe the test opens, while one is there.
    dir.write("worker", "#!/bin/sh\n[ \"$2\" = com.example.General ] && [ -p '" + (dir / "hold").string() +
                            "' ] && read go < '" + (dir / "hold").string() + "'\nexec '" TESSIVA_BUNDLE_DIR
                            "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    dir.write("general.json", "[" + blockRule("ads") + "]");
    dir.write("privacy.json", "[" + blockRule("tracker") + "]");
    auto host = std::make_shared<ContentBlockerHost>(
        std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "general.json", true}},
                                                           {"com.example.Privacy", {dir / "privacy.json", true}}},
        dir / "store", dir / "states.json",
        ContentBlockerHost::Workers{dir / "worker", 2, std::chrono::minutes(30), nullptr, {}});
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    ASSERT_EQ(host->reloadContentBlocker("com.example.Privacy"), std::nullopt);
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    GnomeWebPublisher publisher(host, settings, {{"com.example.General", "com.example.Privacy"}, dir / "published", "[]"});
    host->onServedRulesChanged([&publisher] { publisher.requestPublish(); });
    publisher.switchOn(true);
    publisher.waitUntilPublished();
    const auto before = settings->contentFilters();
    ASSERT_EQ(before.size(), 1u);

    ASSERT_EQ(::mkfifo((dir / "hold").c_str(), 0600), 0);
    dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
    auto compiling = std::async(std::launch::async, [&] { return host->reloadContentBlocker("com.example.General"); });
    // Opens once the worker waits on it.
    const int hold = ::open((dir / "hold").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    publisher.restore();
    publisher.requestPublish();
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), before) << "published with less while a blocker compiled";

    ASSERT_EQ(::write(hold, "go\n", 3), 3);
    ::close(hold);
    ASSERT_EQ(compiling.get(), std::nullopt);
    publisher.waitUntilPublished();
    const auto after = settings->contentFilters();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(tessiva::testing::readFile(after.front().substr(std::string("file://").size())),
              listOf({blockRule("ads"), blockRule("more"), blockRule("tracker")}));
}

TEST(GnomeWebPublisherTest, WithoutGnomeWebNothingIsWrittenAndTheSwitchStaysOff) {
    tessiva::testing::TempDir dir;
    auto host = std::make_shared<ContentBlockerHost>(
        std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "general.json", true}}},
        dir / "store", dir / "states.json");
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(false);
    GnomeWebPublisher publisher(host, settings, {{"com.example.General"}, dir / "published", "[]"});
    EXPECT_FALSE(publisher.isBrowserInstalled());
    EXPECT_FALSE(publisher.isSwitchedOn());
    publisher.switchOn(true);
    publisher.waitUntilPublished();
    EXPECT_FALSE(publisher.isSwitchedOn());
    EXPECT_TRUE(settings->contentFilters().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "published"));
}

TEST(GnomeWebPublisherTest, AFileThatCannotBeWrittenLeavesTheSettingAsItWas) {
    tessiva::testing::TempDir dir;
    auto host = compiledGeneralBlocker(dir);
    ASSERT_TRUE(host);
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    settings->setContentFilters({kUserEntry});
    dir.write("taken", "a file where the folder should be");
    GnomeWebPublisher publisher(host, settings, {{"com.example.General"}, dir / "taken", "[]"});
    publisher.switchOn(true);
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{kUserEntry});
    EXPECT_EQ(tessiva::testing::readFile(dir / "taken"), "a file where the folder should be");
}

// GNOME Web as the publisher sees it: it runs, compiles each new entry of its list until
// the test ends that compile, and would crash on a change of its list meanwhile.
// GNOME Web, running until it quits: what it compiled stays in its cache.
class CompilingBrowser final : public GnomeWebCompiles {
public:
    bool isBrowserRunning() const override {
        std::lock_guard guard(mutex_);
        return running_;
    }
    bool isCompiled(const std::string& url) const override {
        std::lock_guard guard(mutex_);
        return running_ && compiled_.count(url) > 0;
    }
    bool isCompiling(const std::string& url) const override { return isBrowserRunning() && !isCompiled(url); }
    bool hasCompiledCopy(const std::string& url) const override {
        std::lock_guard guard(mutex_);
        return compiled_.count(url) > 0;
    }
    bool waitUntilFiltering(std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return running_; });
    }
    bool keepCompiledCopy(const std::string& url, const std::filesystem::path&) override {
        std::lock_guard guard(mutex_);
        if (!compiled_.count(url)) return false;
        kept_.insert(url);
        return true;
    }
    bool putBackCompiledCopy(const std::string& url, const std::filesystem::path&) override {
        std::lock_guard guard(mutex_);
        const bool back = kept_.count(url) > 0 && !compiled_.count(url);
        if (back) compiled_.insert(url);
        kept_.clear();
        return back;
    }
    // GNOME Web sets its lists up again whenever its list changes with its ad blocking on,
    // and when that goes on: it deletes its compiled copy of an entry that left, and gives
    // each page it loads the list it set up last; a list that left while it was that one
    // stays for good in a tab that loads a page before the next is set up.
    void heed(const std::vector<std::string>& list) {
        std::lock_guard guard(mutex_);
        if (!running_) return;
        const auto ours = [](const std::string& url) { return url != kUserEntry; };
        const bool replaced = std::any_of(list.begin(), list.end(), ours);
        for (const auto& url : heeded_) {
            if (!ours(url) || std::find(list.begin(), list.end(), url) != list.end()) continue;
            if (replaced && url == lastSetUp_) faults_.push_back("took out " + url + " while GNOME Web gave it to every page");
            compiled_.erase(url);
        }
        heeded_ = list;
        const auto last = std::find_if(list.rbegin(), list.rend(), ours);
        if (last != list.rend()) lastSetUp_ = *last;
    }
    // Keeps `url` in force in its views when it leaves the list, until its ad blocking goes off.
    void strand(const std::string& url) {
        std::lock_guard guard(mutex_);
        stranded_.insert(url);
    }
    std::vector<std::string> stillFilteringWith(const std::vector<std::string>& urls) const override {
        std::lock_guard guard(mutex_);
        std::vector<std::string> inForce;
        for (const auto& url : urls)
            if (running_ && stranded_.count(url) && !compiled_.count(url)) inForce.push_back(url);
        return inForce;
    }
    // Its ad blocking off: every view drops what it filtered with.
    void dropViews() {
        std::lock_guard guard(mutex_);
        stranded_.clear();
        changed_.notify_all();
    }
    void waitUntilNothingStranded() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stranded_.empty(); });
    }
    using GnomeWebCompiles::waitUntilCompiled;
    Outcome waitUntilCompiled(const std::vector<std::string>& urls, std::stop_token stop, const LongWait&) override {
        std::unique_lock lock(mutex_);
        ++waits_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] {
            return !running_ ||
                   std::all_of(urls.begin(), urls.end(), [&](const auto& url) { return compiled_.count(url) > 0; });
        });
        if (stop.stop_requested()) return Outcome::stopped;
        return running_ ? Outcome::compiled : Outcome::notRunning;
    }
    void compile(const std::string& url) {
        std::lock_guard guard(mutex_);
        compiled_.insert(url);
        changed_.notify_all();
    }
    void run(bool running) {
        std::lock_guard guard(mutex_);
        running_ = running;
        changed_.notify_all();
    }
    // Blocks until the publisher has waited `count` times in all.
    void waitUntilWaitedFor(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waits_ >= count; });
    }
    int waits() const {
        std::lock_guard guard(mutex_);
        return waits_;
    }
    // Checks a change of the list: GNOME Web compiles nothing, and keeps a compiled list
    // of the product's while it has one of ours.
    void judge(const std::vector<std::string>& before, const std::vector<std::string>& after) {
        std::lock_guard guard(mutex_);
        const auto compiledIn = [&](const std::vector<std::string>& urls) {
            return std::count_if(urls.begin(), urls.end(), [&](const auto& url) { return compiled_.count(url) > 0; });
        };
        for (const auto& url : before)
            if (running_ && url != kUserEntry && !compiled_.count(url)) faults_.push_back("changed while compiling " + url);
        // Switched off, no list of ours is left; else one it compiled stays until the next is.
        const bool oursAfter = std::any_of(after.begin(), after.end(), [](const auto& url) { return url != kUserEntry; });
        if (oursAfter && compiledIn(before) > 0 && compiledIn(after) == 0) faults_.push_back("left without a compiled list");
    }
    std::vector<std::string> faults() const {
        std::lock_guard guard(mutex_);
        return faults_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::set<std::string> compiled_;
    std::set<std::string> kept_;
    std::set<std::string> stranded_;
    std::vector<std::string> heeded_;
    std::string lastSetUp_;
    bool running_ = true;
    int waits_ = 0;
    std::vector<std::string> faults_;
};

// The general blocker published to a GNOME Web that compiles as the test tells, every
// change of whose list is judged.
struct CompilingBrowserFixture {
    std::shared_ptr<CompilingBrowser> browser = std::make_shared<CompilingBrowser>();
    std::shared_ptr<testing::FakeGnomeWebSettings> settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    tessiva::testing::TempDir dir;
    std::shared_ptr<ContentBlockerHost> host = compiledGeneralBlocker(dir);
    std::unique_ptr<GnomeWebPublisher> publisher;

    explicit CompilingBrowserFixture(const std::vector<std::string>& entries, const std::string& emptyRules = "[]") {
        settings->onWrite([browser = browser, settings = settings.get()](const auto& before, const auto& after) {
            browser->judge(before, after);
            if (settings->adblockEnabled()) browser->heed(after);
        });
        settings->onAdblockWrite([browser = browser](bool on, const auto& list) {
            if (on) browser->heed(list);
            else browser->dropViews();
        });
        settings->setContentFilters(entries);
        GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", emptyRules};
        options.compiles = browser;
        publisher = std::make_unique<GnomeWebPublisher>(host, settings, options);
    }
};

// The general blocker served as `protection` says, each change it serves published to a
// GNOME Web that compiles as the test tells: switched on, its first list compiled.
struct ProtectionFixture {
    CompilingBrowserFixture compiling{{}, kPlaceholder};
    std::atomic<bool> protection{true};
    std::string first;  // the entry of the first list
    std::mutex mutex;
    std::condition_variable changed;
    std::shared_ptr<void> observation;  // after `compiling`: goes first

    // False when the blocker could not be compiled.
    bool start() {
        if (!compiling.host) return false;
        auto& publisher = *compiling.publisher;
        observation = publisher.observeState([this] {
            std::lock_guard guard(mutex);
            changed.notify_all();
        });
        compiling.host->servePlaceholderWhileProtectionOff([this] { return protection.load(); }, kPlaceholder);
        compiling.host->onServedRulesChanged([&publisher] { publisher.requestPublish(); });
        publisher.switchOn(true);
        publisher.waitUntilSwitched();
        first = "file://" + publisher.fileFor(listOf({blockRule("ads")})).string();
        compiling.browser->compile(first);
        return true;
    }
    // Blocks until `seen`, looked at again at each change of GNOME Web's state.
    void waitUntil(const std::function<bool()>& seen) {
        std::unique_lock lock(mutex);
        changed.wait(lock, seen);
    }
    // Rules changed while GNOME Web filters with the first list: the new list goes beside
    // it and GNOME Web compiles it; its entry.
    std::string changeBesideFirst(const std::vector<std::string>& theirs = {}) {
        auto& [browser, settings, dir, host, published] = compiling;
        published->waitUntilPublished();
        dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
        EXPECT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
        const std::string next = "file://" + published->fileFor(listOf({blockRule("ads"), blockRule("more")})).string();
        auto held = theirs;
        held.insert(held.end(), {first, next});
        waitUntil([&] { return settings->contentFilters() == held; });
        return next;
    }
    void protect(bool on) {
        protection = on;
        ASSERT_EQ(compiling.host->reloadContentBlocker("com.example.General"), std::nullopt);
        compiling.publisher->waitUntilPublished();
    }
};

// GNOME Web now and then keeps a list that left its list in force in its views: the
// publisher finds it there and has GNOME Web set its lists up again.
TEST(GnomeWebPublisherTest, AListThatLeftButStaysInForceInGnomeWebIsDroppedBySettingTheListsUpAgain) {
    CompilingBrowserFixture fixture({kUserEntry});
    auto& [browser, settings, dir, host, publisher] = fixture;
    ASSERT_TRUE(host);
    ASSERT_EQ(settings->setAdblockEnabled(true), std::nullopt);
    publisher->switchOn(true);
    publisher->waitUntilSwitched();
    const auto first = settings->contentFilters().back();
    browser->compile(first);
    browser->strand(first);
    publisher->switchOn(false);
    publisher->waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{kUserEntry});
    browser->waitUntilNothingStranded();
    publisher->requestPublish();
    publisher->waitUntilPublished();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_FALSE(publisher->isAdblockOffByHand());
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{kUserEntry});
    EXPECT_EQ(browser->faults(), std::vector<std::string>{});
}

TEST(GnomeWebPublisherTest, TheListNeverChangesWhileGnomeWebCompilesAndTheOldListStaysUntilTheNewIsCompiled) {
    CompilingBrowserFixture fixture({kUserEntry});
    auto& [browser, settings, dir, host, published] = fixture;
    ASSERT_TRUE(host);
    auto& publisher = *published;
    const auto urlOf = [&](const std::string& rules) { return "file://" + publisher.fileFor(listOf({rules})).string(); };

    // Switched on, off and on again while GNOME Web compiles the first list: nothing
    // changes until that compile ends, then the last choice is published.
    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    const std::string first = urlOf(blockRule("ads"));
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, first}));
    publisher.switchOn(false);
    browser->waitUntilWaitedFor(1);
    EXPECT_FALSE(publisher.isSwitchedOn());
    publisher.switchOn(true);
    EXPECT_TRUE(publisher.isSwitchedOn());
    for (const auto* rule : {"more", "most"}) {
        dir.write("general.json", "[" + blockRule("ads") + "," + blockRule(rule) + "]");
        ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
        publisher.requestPublish();
    }
    EXPECT_EQ(settings->writes(), 2);
    browser->compile(first);

    // The changes that piled up make one list, beside the compiled one until it is
    // compiled too (GNOME Web's ad blocking back on once that compile ended).
    const std::string latest = urlOf(blockRule("ads") + "," + blockRule("most"));
    testing::waitUntilTold(publisher, [&] { return settings->contentFilters().size() == 3; });
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, first, latest}));
    browser->compile(latest);
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, latest}));
    EXPECT_EQ(settings->writes(), 4);
    EXPECT_FALSE(std::filesystem::exists(publisher.fileFor(listOf({blockRule("ads")}))));
    EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
}

// GNOME Web holds every page it loads at its start, a restored session's too, until it has
// compiled each listed list: while none runs, a new list waits and the compiled one stays
// listed alone; the new one goes beside it once a GNOME Web filters again.
TEST(GnomeWebPublisherTest, WhileNoGnomeWebRunsTheCompiledListStaysAloneAndTheNewOneWaitsForAStart) {
    CompilingBrowserFixture fixture({kUserEntry});
    auto& [browser, settings, dir, host, published] = fixture;
    ASSERT_TRUE(host);
    auto& publisher = *published;
    host->onServedRulesChanged([&publisher] { publisher.requestPublish(); });
    const auto fileOf = [&](const std::string& rules) { return publisher.fileFor(listOf({rules})); };
    const std::string first = "file://" + fileOf(blockRule("ads")).string();
    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    browser->compile(first);
    browser->run(false);

    const auto change = [&](const char* rule) {
        dir.write("general.json", "[" + blockRule("ads") + "," + blockRule(rule) + "]");
        ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
        publisher.waitUntilPublished();
    };
    change("more");
    change("most");
    const std::string latest = "file://" + fileOf(blockRule("ads") + "," + blockRule("most")).string();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, first}));
    EXPECT_TRUE(std::filesystem::exists(fileOf(blockRule("ads") + "," + blockRule("most"))));
    EXPECT_FALSE(std::filesystem::exists(fileOf(blockRule("ads") + "," + blockRule("more"))));

    // GNOME Web starts and ends before it has compiled the new list: the compiled one is
    // listed alone again. Started again, it compiles the new one beside it.
    int waits = browser->waits();
    for (const bool compiles : {false, true}) {
        browser->run(true);
        browser->waitUntilWaitedFor(++waits);
        EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, first, latest}));
        if (compiles) browser->compile(latest);
        else browser->run(false);
        publisher.waitUntilPublished();
    }
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, latest}));
    EXPECT_FALSE(std::filesystem::exists(fileOf(blockRule("ads"))));
    EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
}

// Off never waits and GNOME Web keeps what it compiled: with protection off, or switched
// off when the user has no list of their own, GNOME Web's own ad blocking goes off at
// once, whatever it compiles, while the list stays (or goes, which GNOME Web then does
// not heed), also while a new list waits beside the compiled one. Back on, the same list
// filters again; GNOME Web's filtering comes back only once a compile it began before
// has ended.
TEST(GnomeWebPublisherTest, OffSwitchesGnomeWebsOwnFilteringAtOnceAndOnFindsTheSameListAgain) {
    auto browser = std::make_shared<CompilingBrowser>();
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    std::vector<std::string> faults;
    settings->onWrite([&](const auto& before, const auto& after) {
        for (const auto& url : before) {
            if (settings->adblockEnabled() && std::find(after.begin(), after.end(), url) == after.end() &&
                !browser->isCompiled(url))
                faults.push_back("took out " + url + " while GNOME Web filtered and compiled it");
        }
    });
    tessiva::testing::TempDir dir;
    auto host = compiledGeneralBlocker(dir);
    ASSERT_TRUE(host);
    std::atomic<bool> protection{true};
    host->servePlaceholderWhileProtectionOff([&protection] { return protection.load(); }, kPlaceholder);
    GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", kPlaceholder};
    options.compiles = browser;
    GnomeWebPublisher publisher(host, settings, options);
    host->onServedRulesChanged([&publisher] { publisher.requestPublish(); });
    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    const std::string url = "file://" + publisher.fileFor(listOf({blockRule("ads")})).string();
    ASSERT_EQ(settings->contentFilters(), std::vector<std::string>{url});

    // Protection off while GNOME Web still compiles the list: served although the compile
    // has not ended.
    protection = false;
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    publisher.waitUntilPublished();
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{url});
    protection = true;
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    browser->waitUntilWaitedFor(1);
    EXPECT_FALSE(settings->adblockEnabled()) << "switched back on in the middle of a compile";
    browser->compile(url);
    publisher.waitUntilPublished();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{url});

    // The switch: off at once, the file gone; on, the same file and entry again.
    publisher.switchOn(false);
    publisher.waitUntilPublished();
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_TRUE(settings->contentFilters().empty());
    EXPECT_FALSE(std::filesystem::exists(publisher.fileFor(listOf({blockRule("ads")}))));
    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{url});
    EXPECT_TRUE(std::filesystem::exists(publisher.fileFor(listOf({blockRule("ads")}))));
    EXPECT_EQ(settings->writes(), 3);
    const int waits = browser->waits();

    // Off while a new list waits beside the compiled one: at once too, and GNOME Web's list
    // stays as it is until GNOME Web has ended the compile it is in.
    dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    browser->waitUntilWaitedFor(waits + 1);
    const std::string next = "file://" + publisher.fileFor(listOf({blockRule("ads") + "," + blockRule("more")})).string();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{url, next}));
    publisher.switchOn(false);
    publisher.waitUntilSwitched();
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_FALSE(publisher.isSwitchedOn());
    browser->waitUntilWaitedFor(waits + 2);
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{url, next}));
    browser->compile(next);
    publisher.waitUntilPublished();
    EXPECT_TRUE(settings->contentFilters().empty());
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

// GNOME Web's ad blocking switched back on by hand while protection is off stays on, and
// the list that blocks nothing takes the blockers' place as any list does; protection
// back on brings the blockers' list back.
TEST(GnomeWebPublisherTest, AdBlockingSwitchedOnByHandWhileProtectionIsOffGetsTheListThatBlocksNothing) {
    ProtectionFixture fixture;
    ASSERT_TRUE(fixture.start());
    auto& [browser, settings, dir, host, published] = fixture.compiling;
    auto& publisher = *published;
    const auto& url = fixture.first;
    fixture.protect(false);
    ASSERT_FALSE(settings->adblockEnabled());

    int waits = browser->waits();
    ASSERT_EQ(settings->setAdblockEnabled(true), std::nullopt);
    browser->waitUntilWaitedFor(++waits);
    const std::string nothing = "file://" + publisher.fileFor(kPlaceholder).string();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{url, nothing}));
    browser->compile(nothing);
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{nothing});
    EXPECT_TRUE(settings->adblockEnabled());

    fixture.protect(true);
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{url});
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
}

// Protection off while GNOME Web is held in the compile of a new list beside the one it
// filters with: off is at once, by GNOME Web's own switch, and its list stays as it is;
// on again is at once too, with the compiled list, and the new list's place waits, shown,
// until that compile has ended.
TEST(GnomeWebPublisherTest, ProtectionOffWhileGnomeWebIsHeldInACompileIsAtOnceAndLeavesItsList) {
    ProtectionFixture fixture;
    ASSERT_TRUE(fixture.start());
    auto& [browser, settings, dir, host, published] = fixture.compiling;
    auto& publisher = *published;
    const auto& url = fixture.first;
    const std::string next = fixture.changeBesideFirst();
    const std::vector<std::string> held{url, next};

    fixture.protect(false);
    EXPECT_FALSE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), held);

    fixture.protection = true;
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    fixture.waitUntil([&] { return !publisher.behind().empty(); });
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), held);
    browser->compile(next);
    publisher.waitUntilPublished();
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{next});
    EXPECT_TRUE(publisher.behind().empty());
    EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
}

// Each "on" after a change made while off: GNOME Web filters at once with the list it
// compiled before (put back where it deleted it), also while the update that makes the
// new list still runs; the new list goes beside it until compiled, then alone. No list of
// ours leaves in the change that gives GNOME Web its successor, while its pages still get it.
TEST(GnomeWebPublisherTest, EachOnAfterAChangeFiltersAtOnceWithTheCompiledListAndTheNewOneGoesBesideIt) {
    enum class Off { protection, productSwitch, onByHandWhileProtectionIsOff, adblockByHand };
    struct Case {
        const char* name;
        Off off;
        bool usersOwnList;
    };
    for (const auto& c : {Case{"protection", Off::protection, false},
                          Case{"protection beside the user's list", Off::protection, true},
                          Case{"the product's switch", Off::productSwitch, false},
                          Case{"the product's switch beside the user's list", Off::productSwitch, true},
                          Case{"ad blocking on by hand while protection is off", Off::onByHandWhileProtectionIsOff, false},
                          Case{"ad blocking on by hand while protection is off, beside the user's list",
                               Off::onByHandWhileProtectionIsOff, true},
                          Case{"GNOME Web's ad blocking by hand", Off::adblockByHand, false},
                          Case{"GNOME Web's ad blocking by hand, beside the user's list", Off::adblockByHand, true}}) {
        SCOPED_TRACE(c.name);
        ProtectionFixture fixture;
        ASSERT_TRUE(fixture.start());
        auto& [browser, settings, dir, host, published] = fixture.compiling;
        auto& publisher = *published;
        const auto& first = fixture.first;
        publisher.waitUntilPublished();
        std::vector<std::string> theirs;
        if (c.usersOwnList) {
            theirs = {kUserEntry};
            ASSERT_EQ(settings->setContentFilters({kUserEntry, first}), std::nullopt);
        }
        const auto listed = [&](const std::vector<std::string>& ours) {
            auto all = theirs;
            all.insert(all.end(), ours.begin(), ours.end());
            return all;
        };
        const std::string nothing = "file://" + publisher.fileFor(kPlaceholder).string();
        const std::string next = "file://" + publisher.fileFor(listOf({blockRule("ads"), blockRule("more")})).string();

        if (c.off == Off::productSwitch) {
            publisher.switchOn(false);
            publisher.waitUntilPublished();
        } else if (c.off == Off::adblockByHand) {
            ASSERT_EQ(settings->setAdblockEnabled(false), std::nullopt);
            fixture.waitUntil([&] { return publisher.isAdblockOffByHand(); });
        } else {
            fixture.protect(false);
            EXPECT_TRUE(publisher.blockersPause());
        }
        EXPECT_FALSE(publisher.filtersWithBlockers());
        if (c.off == Off::onByHandWhileProtectionIsOff) {
            ASSERT_EQ(settings->setAdblockEnabled(true), std::nullopt);
            fixture.waitUntil([&] { return settings->contentFilters() == listed({first, nothing}); });
            browser->compile(nothing);
            publisher.waitUntilPublished();
            EXPECT_EQ(settings->contentFilters(), listed({nothing}));
            EXPECT_FALSE(browser->hasCompiledCopy(first)) << "GNOME Web kept its copy";
            EXPECT_FALSE(publisher.filtersWithBlockers());
        }

        const auto change = [&] {
            dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
            ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
        };
        std::shared_ptr<void> update;
        if (c.off == Off::productSwitch) {
            change();
            publisher.waitUntilPublished();
            publisher.switchOn(true);
        } else if (c.off == Off::adblockByHand) {
            // A list update lands while it is off: GNOME Web keeps its compiled list first.
            change();
            publisher.waitUntilPublished();
            EXPECT_EQ(settings->contentFilters(), listed({first, next}));
            EXPECT_FALSE(settings->adblockEnabled());
            ASSERT_EQ(settings->setAdblockEnabled(true), std::nullopt);
        } else {
            // Protection back on starts an update, which holds GNOME Web's list; the blockers
            // are put back from aside at once.
            update = publisher.hold();
            fixture.protection = true;
            ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
        }
        // GNOME Web on, with the list it compiled first of ours that block.
        const auto filtersWithFirst = [&] {
            const auto urls = settings->contentFilters();
            const auto blocking = std::find_if(urls.begin(), urls.end(), [&](const std::string& url) {
                return url != nothing && std::find(theirs.begin(), theirs.end(), url) == theirs.end();
            });
            return settings->adblockEnabled() && blocking != urls.end() && *blocking == first;
        };
        fixture.waitUntil(filtersWithFirst);
        EXPECT_TRUE(browser->hasCompiledCopy(first)) << "not put back";
        EXPECT_TRUE(publisher.filtersWithBlockers());
        if (update) {
            change();
            EXPECT_TRUE(filtersWithFirst()) << "changed before the update ended";
            update.reset();
        }
        fixture.waitUntil([&] {
            const auto urls = settings->contentFilters();
            return urls.back() == next && std::find(urls.begin(), urls.end(), first) != urls.end();
        });
        browser->compile(next);
        publisher.waitUntilPublished();
        EXPECT_EQ(settings->contentFilters(), listed({next}));
        EXPECT_TRUE(settings->adblockEnabled());
        EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
    }
}

// The product's switch "on" again while GNOME Web still compiles the list that went
// beside its compiled one: its ad blocking comes on at once with its list as it was, so
// the compiled list filters, and the user's own lists too; the new list takes its place
// once compiled. (Protection: the test above.)
TEST(GnomeWebPublisherTest, OnAgainWhileGnomeWebCompilesFiltersAtOnceWithTheCompiledList) {
    ProtectionFixture fixture;
    ASSERT_TRUE(fixture.start());
    auto& [browser, settings, dir, host, published] = fixture.compiling;
    auto& publisher = *published;
    publisher.waitUntilPublished();
    ASSERT_EQ(settings->setContentFilters({kUserEntry, fixture.first}), std::nullopt);
    const std::string next = fixture.changeBesideFirst({kUserEntry});
    const std::vector<std::string> both{kUserEntry, fixture.first, next};

    publisher.switchOn(false);
    fixture.waitUntil([&] { return !settings->adblockEnabled(); });
    publisher.switchOn(true);
    fixture.waitUntil([&] { return settings->adblockEnabled(); });
    EXPECT_EQ(settings->contentFilters(), both);
    EXPECT_TRUE(publisher.isSwitchedOn());
    EXPECT_TRUE(publisher.filtersWithBlockers());
    browser->compile(next);
    fixture.waitUntil([&] { return settings->contentFilters() == std::vector<std::string>{kUserEntry, next}; });
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_TRUE(browser->faults().empty()) << ::testing::PrintToString(browser->faults());
}

// A change of GNOME Web's list or of its ad blocking, by the product, by hand in this
// process or by another program (GNOME Web's preferences, `gsettings`), reaches the
// watcher although nothing runs a main loop (as without a display).
TEST(GnomeWebSettingsTest, TheWatchHearsEveryChangeOfTheListAndOfAdBlockingWithoutAMainLoop) {
    auto settings = gioGnomeWebSettings();
    std::mutex mutex;
    std::condition_variable changed;
    settings->watch([&] {
        std::lock_guard guard(mutex);
        changed.notify_all();
    });
    // Told, and read back as changed.
    const auto heardAfter = [&](const std::function<void()>& change, const std::function<bool()>& seen) {
        change();
        std::unique_lock lock(mutex);
        changed.wait(lock, seen);
    };
    const std::vector<std::string> two{kUserEntry, "file:///tmp/rules-a.json"};
    heardAfter([&] { ASSERT_FALSE(settings->setContentFilters(two)); }, [&] { return settings->contentFilters() == two; });
    heardAfter(
        [] {
            GSettings* byHand = g_settings_new("org.gnome.Epiphany");
            const gchar* left[] = {kUserEntry, nullptr};
            ASSERT_TRUE(g_settings_set_strv(byHand, "content-filters", left));
            g_settings_sync();
            g_object_unref(byHand);
        },
        [&] { return settings->contentFilters() == std::vector<std::string>{kUserEntry}; });
    for (const bool on : {!settings->adblockEnabled(), settings->adblockEnabled()}) {
        heardAfter(
            [on] {
                const std::string command = std::string("gsettings set org.gnome.Epiphany.web:/org/gnome/epiphany/web/ "
                                                        "enable-adblock ") +
                                            (on ? "true" : "false");
                ASSERT_EQ(std::system(command.c_str()), 0) << command;
            },
            [&] { return settings->adblockEnabled() == on; });
    }
    settings->watch({});
}

// A stand-in for a GNOME Web, or for a program named like its helpers: a copy of Python
// under that name with the cache `cache`, mapping a library named like WebKit's unless
// it stands for another program of that name, which does what WebKit's compile shows as
// the test tells it: maps the rule file ("read"), writes the compiled list to a temporary
// file ("begin"), renames it into the cache as the store ("write", which lets the rule
// file go) and maps a store ("map"). Like WebKit, it keeps a store it maps open, so the
// mapping leaves no trace in the folder.
class StandIn {
public:
    StandIn(const std::filesystem::path& program, const std::filesystem::path& cache, bool runsWebKit = true) {
        static constexpr const char* kScript = R"(import mmap, os, sys, tempfile
if os.environ.get("STAND_IN_WEBKIT"):
    library = open(os.environ["STAND_IN_WEBKIT"], "rb")
    webkit = mmap.mmap(library.fileno(), 0, prot=mmap.PROT_READ)
mapped = []
source = []
temp = None
for line in sys.stdin:
    command, path = line.rstrip("\n").split(" ", 1)
    if command == "read":
        rules = open(path, "rb")
        source = [rules, mmap.mmap(rules.fileno(), 0, prot=mmap.PROT_READ)]
    elif command == "begin":
        temp = tempfile.NamedTemporaryFile(prefix="ContentRuleList-", dir=path, delete=False)
    elif command == "write":
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if temp is None:
            temp = open(path + ".tmp", "wb")
        temp.write(b"compiled")
        temp.close()
        os.rename(temp.name, path)
        temp = None
        for held in reversed(source):
            held.close()
        source = []
    else:
        store = open(path, "rb")
        mapped.append((store, mmap.mmap(store.fileno(), 0, prot=mmap.PROT_READ)))
    print("done", flush=True)
)";
        if (!std::filesystem::exists(program)) std::filesystem::copy_file(std::filesystem::canonical("/usr/bin/python3"), program);
        const auto webKit = program.parent_path() / "libwebkit2gtk-4.1.so.0";
        if (runsWebKit && !std::filesystem::exists(webKit)) std::ofstream(webKit) << "not a library";
        int in[2], out[2];
        EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
            if (runsWebKit) ::setenv("STAND_IN_WEBKIT", webKit.c_str(), 1);
            ::execl(program.c_str(), program.filename().c_str(), "-c", kScript, nullptr);
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        commands_ = ::fdopen(in[1], "w");
        answers_ = ::fdopen(out[0], "r");
        // Runs as that program once it answers.
        tell("write", cache / "started");
    }
    ~StandIn() { end(); }
    void read(const std::filesystem::path& ruleFile) { tell("read", ruleFile); }
    void begin(const std::filesystem::path& tempFolder) { tell("begin", tempFolder); }
    void write(const std::filesystem::path& store) { tell("write", store); }
    pid_t pid() const { return pid_; }
    void map(const std::filesystem::path& store) { tell("map", store); }
    // Held still, as a debugger or a busy machine may hold GNOME Web; until resume().
    void stop() const {
        ASSERT_EQ(::kill(pid_, SIGSTOP), 0);
        siginfo_t stopped{};
        ASSERT_EQ(::waitid(P_PID, pid_, &stopped, WSTOPPED | WNOWAIT), 0);
    }
    void resume() const { ASSERT_EQ(::kill(pid_, SIGCONT), 0); }
    // Ends the program; it stays a zombie until reaped, as a GNOME Web that quit may.
    void end() {
        if (pid_ <= 0) return;
        ::fclose(commands_);
        ::fclose(answers_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // A stand-in that has ended fails the test with its command; its commands pipe then
    // has no reader, which must not end the test program.
    void tell(const char* command, const std::filesystem::path& path) {
        ::signal(SIGPIPE, SIG_IGN);
        std::fprintf(commands_, "%s %s\n", command, path.c_str());
        std::fflush(commands_);
        char answer[16] = {};
        ASSERT_NE(std::fgets(answer, sizeof answer, answers_), nullptr) << "the stand-in ended at: " << command << ' ' << path;
        ASSERT_STREQ(answer, "done\n");
    }

    pid_t pid_ = -1;
    FILE* commands_ = nullptr;
    FILE* answers_ = nullptr;
};

std::filesystem::path storeOf(const std::filesystem::path& adblock, const std::string& url) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
    auto store = adblock / "compiled" / ("ContentRuleList-" + std::string(digest));
    g_free(digest);
    return store;
}

std::string urlOfFile(const std::filesystem::path& path) { return "file://" + path.string(); }

// An empty list written in `dir` for GNOME Web to be given; its entry.
std::string emptyListIn(const tessiva::testing::TempDir& dir, const std::string& name) {
    dir.write(name, "[]");
    return urlOfFile(dir / name);
}

// What the waits that last told, at once (after no time at all), for the test to wait on.
struct ToldWaits {
    std::mutex mutex;
    std::condition_variable told;
    std::vector<std::string> texts;

    GnomeWebCompiles::LongWait longWait() {
        return {std::chrono::milliseconds(0), [this](const std::string& holders) {
                    std::lock_guard guard(mutex);
                    texts.push_back(holders);
                    told.notify_all();
                }};
    }
    // Blocks until a wait has told; what it told.
    std::string first() {
        std::unique_lock lock(mutex);
        told.wait(lock, [&] { return !texts.empty(); });
        return texts.front();
    }
};

// GNOME Web's compiles as the product sees them: a compile is done once every GNOME Web
// of that cache (two profiles of one user) that compiles it has mapped the store,
// whichever wrote it; programs named like its helpers, or of another cache, count for
// nothing; a wait ends when the last GNOME Web ends; GNOME Web's folders are never made
// by the product.
TEST(GnomeWebCompilesTest, ACompileIsDoneOnceEveryGnomeWebOfTheCacheHasMappedItsStore) {
    tessiva::testing::TempDir dir;
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    const auto compiles = cacheFolderGnomeWebCompiles(adblock);
    const std::string url = emptyListIn(dir, "rules-a.json");
    const auto store = storeOf(adblock, url);
    EXPECT_FALSE(compiles->isBrowserRunning());
    EXPECT_EQ(compiles->waitUntilCompiled({url}, {}), GnomeWebCompiles::Outcome::notRunning);

    std::filesystem::create_directories(dir / "cache");
    StandIn helper(dir / "epiphany-search-provider", dir / "cache");
    StandIn elsewhere(dir / "epiphany", dir / "other-cache");
    EXPECT_FALSE(compiles->isBrowserRunning()) << "a helper or a GNOME Web of another cache counted";
    EXPECT_EQ(compiles->waitUntilCompiled({url}, {}), GnomeWebCompiles::Outcome::notRunning);

    StandIn first(dir / "epiphany", dir / "cache"), second(dir / "epiphany", dir / "cache");
    ASSERT_TRUE(compiles->isBrowserRunning());
    first.read(dir / "rules-a.json");
    second.read(dir / "rules-a.json");
    EXPECT_FALSE(compiles->isCompiled(url));
    std::stop_source cancel;
    auto cancelled = std::async(std::launch::async, [&] { return compiles->waitUntilCompiled({url}, cancel.get_token()); });
    cancel.request_stop();
    EXPECT_EQ(cancelled.get(), GnomeWebCompiles::Outcome::stopped);
    EXPECT_FALSE(std::filesystem::exists(dir / "cache" / "epiphany")) << "GNOME Web's cache folder was made";

    // The first compiles and uses the store, the second is still busy: not done.
    auto waited = std::async(std::launch::async, [&] { return compiles->waitUntilCompiled({url}, {}); });
    first.write(store);
    first.map(store);
    EXPECT_FALSE(compiles->isCompiled(url));
    second.map(store);
    EXPECT_EQ(waited.get(), GnomeWebCompiles::Outcome::compiled);
    EXPECT_TRUE(compiles->isCompiled(url));

    // Another profile compiles the same list: its store replaces the one the first two
    // keep mapped. Once it maps its own, all three filter with it: nothing holds.
    StandIn third(dir / "epiphany", dir / "cache");
    third.read(dir / "rules-a.json");
    third.begin(dir.path());
    EXPECT_FALSE(compiles->isCompiled(url)) << "a compile writing its list was missed";
    third.write(store);
    third.map(store);
    EXPECT_TRUE(compiles->isCompiled(url));
    EXPECT_EQ(compiles->waitUntilCompiled({url}, {}), GnomeWebCompiles::Outcome::compiled);
    third.end();
    first.end();
    second.end();
    EXPECT_FALSE(compiles->isBrowserRunning());
}

// A GNOME Web that starts loads from its cache a list of which it has both the store and
// its record; the wait for a GNOME Web that filters ends once one maps a store, and a
// program merely named like it ends none.
TEST(GnomeWebCompilesTest, AWaitForAFilteringGnomeWebEndsWhenOneMapsAStoreOfItsCache) {
    tessiva::testing::TempDir dir;
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    const auto compiles = cacheFolderGnomeWebCompiles(adblock);
    const std::string url = urlOfFile(dir / "rules-a.json");
    const auto store = storeOf(adblock, url);
    std::filesystem::create_directories(dir / "cache");
    std::stop_source cancel;
    auto cancelled = std::async(std::launch::async, [&] { return compiles->waitUntilFiltering(cancel.get_token()); });
    cancel.request_stop();
    EXPECT_FALSE(cancelled.get());

    auto waited = std::async(std::launch::async, [&] { return compiles->waitUntilFiltering({}); });
    StandIn namesake(dir / "epiphany", dir / "cache", /*runsWebKit=*/false);
    StandIn gnomeWeb(dir / "epiphany", dir / "cache");
    namesake.write(store);
    namesake.map(store);
    EXPECT_FALSE(compiles->isFiltering());
    EXPECT_FALSE(compiles->hasCompiledCopy(url)) << "a store without its record is compiled again";
    std::ofstream(store.parent_path().parent_path() / (store.filename().string().substr(16) + ".filterinfo")) << "record";
    EXPECT_TRUE(compiles->hasCompiledCopy(url));
    gnomeWeb.map(store);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(compiles->isFiltering());
}

// GNOME Web deletes its compiled copy of a list that leaves its list while its ad
// blocking is on; the copy kept before is put back, the same file, only where GNOME Web
// has none and only for the list about to be listed, and stays kept until the publisher
// has listed its entry; nothing half placed is left in GNOME Web's cache.
TEST(GnomeWebCompilesTest, AKeptCompiledCopyIsPutBackOnlyWhereGnomeWebDeletedIt) {
    struct Case {
        const char* name;
        bool gnomeWebDeletes;
        bool sameList;
        bool putBack;
    };
    for (const auto& c : {Case{"deleted, listed again", true, true, true}, Case{"kept by GNOME Web", false, true, false},
                          Case{"another list listed", true, false, false}}) {
        SCOPED_TRACE(c.name);
        tessiva::testing::TempDir dir;
        const auto adblock = dir / "cache" / "epiphany" / "adblock";
        const auto compiles = cacheFolderGnomeWebCompiles(adblock);
        const auto kept = dir / "published" / "kept-compiled";
        const std::string url = urlOfFile(dir / "published" / "rules-a.json");
        const auto store = storeOf(adblock, url);
        const auto record = adblock / (store.filename().string().substr(16) + ".filterinfo");
        EXPECT_FALSE(compiles->keepCompiledCopy(url, kept)) << "kept a copy GNOME Web does not have";
        std::filesystem::create_directories(store.parent_path());
        tessiva::testing::writeFile(store, "compiled rules");
        tessiva::testing::writeFile(record, "record");
        struct stat before {};
        ASSERT_EQ(::stat(store.c_str(), &before), 0);
        ASSERT_TRUE(compiles->keepCompiledCopy(url, kept));
        if (c.gnomeWebDeletes) {
            std::filesystem::remove(store);
            std::filesystem::remove(record);
        }
        const std::string listed = c.sameList ? url : urlOfFile(dir / "published" / "rules-b.json");
        EXPECT_EQ(compiles->putBackCompiledCopy(listed, kept), c.putBack);
        EXPECT_TRUE(std::filesystem::exists(kept / store.filename().string().substr(16))) << "the kept copy went before its entry is listed";
        struct stat after {};
        ASSERT_EQ(::stat(store.c_str(), &after) == 0, c.putBack || !c.gnomeWebDeletes);
        if (c.putBack || !c.gnomeWebDeletes) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "not the copy GNOME Web compiled";
            EXPECT_EQ(tessiva::testing::readFile(record), "record");
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(adblock))
            names.push_back(entry.path().filename().string());
        for (const auto& name : names) EXPECT_EQ(name.find("tessiva"), std::string::npos) << "left behind: " << name;
    }
}

// A stop (kill -9) at any step of "on" or "off", then a start: GNOME Web ends with the
// user's last choice, filtering with the copy it compiled, and no file of ours is left in
// its cache or beside the published files that no entry names. Each case is what the
// program leaves on disk when stopped after the step named.
TEST(GnomeWebPublisherTest, AStartAfterAStopAtAnyStepOfASwitchEndsWithTheLastChoiceAndLeavesNothingUnnamed) {
    enum Step { asked, storePutBack, recordPutBack, publishedPutBack, listed, adblockOn, keptOnly };
    struct Case {
        const char* name;
        bool on;  // the switch asked for
        Step step;
    };
    for (const auto& c : {Case{"on, asked", true, asked}, Case{"on, the store put back, its record not", true, storePutBack},
                          Case{"on, the compiled copy put back", true, recordPutBack},
                          Case{"on, the published file put back", true, publishedPutBack},
                          Case{"on, listed", true, listed}, Case{"on, ad blocking on", true, adblockOn},
                          Case{"off, asked", false, asked}, Case{"off, the copy kept, the entry still listed", false, keptOnly}}) {
        SCOPED_TRACE(c.name);
        tessiva::testing::TempDir dir;
        auto host = compiledGeneralBlocker(dir);
        ASSERT_TRUE(host);
        auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
        const auto adblock = dir / "cache" / "epiphany" / "adblock";
        const auto published = dir / "published";
        GnomeWebPublisher::Options options{{"com.example.General"}, published, "[]"};
        options.compiles = cacheFolderGnomeWebCompiles(adblock);
        const auto file = GnomeWebPublisher(host, settings, options).fileFor(listOf({blockRule("ads")}));
        const auto url = urlOfFile(file);
        const auto store = storeOf(adblock, url);
        const auto record = adblock / (store.filename().string().substr(16) + ".filterinfo");
        const auto kept = published / "kept-compiled";
        const auto keptStore = kept / store.filename().string().substr(16);
        {
            // Switched on, compiled by GNOME Web, switched off: the copy kept aside; GNOME Web
            // then deletes its own once its ad blocking goes on for the user's lists.
            GnomeWebPublisher before(host, settings, options);
            before.switchOn(true);
            before.waitUntilSwitched();
            ASSERT_EQ(settings->contentFilters(), std::vector<std::string>{url});
            std::filesystem::create_directories(store.parent_path());
            tessiva::testing::writeFile(store, "compiled rules");
            tessiva::testing::writeFile(record, "record");
            if (!c.on) {
                // Off is asked while on: the entry is listed.
                ASSERT_FALSE(settings->setAdblockEnabled(true));
            } else {
                before.switchOn(false);
                before.waitUntilPublished();
                ASSERT_TRUE(settings->contentFilters().empty());
                std::filesystem::remove(store);
                std::filesystem::remove(record);
            }
        }
        // What the stop left: the switch asked for, and the steps done of it.
        tessiva::testing::writeFile(published / "switch-to-serve", c.on ? "on" : "off");
        if (c.on && c.step >= storePutBack) {
            std::filesystem::copy_file(keptStore, store);
            tessiva::testing::writeFile(adblock / ("." + record.filename().string() + ".tessiva-999999999"), "rec");
        }
        if (c.on && c.step >= recordPutBack) std::filesystem::copy_file(kept / record.filename(), record);
        if (c.on && c.step >= publishedPutBack) std::filesystem::copy_file(kept / file.filename(), file);
        if (c.on && c.step >= listed) ASSERT_FALSE(settings->setContentFilters({url}));
        if (c.on && c.step >= adblockOn) ASSERT_FALSE(settings->setAdblockEnabled(true));
        if (c.step == keptOnly) {
            ASSERT_FALSE(settings->setAdblockEnabled(false));
            tessiva::testing::writeFile(published / "ad-blocking-off-by-tessiva", "");
            std::filesystem::create_directories(kept);
            std::filesystem::create_hard_link(store, keptStore);
            tessiva::testing::writeFile(kept / ("." + record.filename().string() + ".tessiva-999999999"), "rec");
        }

        GnomeWebPublisher after(host, settings, options);
        EXPECT_EQ(after.isSwitchedOn(), c.on);
        after.waitUntilSwitched();
        after.waitUntilPublished();
        EXPECT_EQ(after.isSwitchedOn(), c.on);
        EXPECT_EQ(settings->contentFilters(), c.on ? std::vector<std::string>{url} : std::vector<std::string>{});
        if (c.on) {
            EXPECT_TRUE(settings->adblockEnabled());
            EXPECT_TRUE(options.compiles->hasCompiledCopy(url)) << "GNOME Web would compile again";
            EXPECT_EQ(tessiva::testing::readFile(record), "record");
            EXPECT_TRUE(after.filtersWithBlockers());
        }
        std::vector<std::string> files;
        for (const auto& root : {adblock, published}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(dir.path()).string());
        }
        std::sort(files.begin(), files.end());
        const auto relative = [&](const std::filesystem::path& path) { return path.lexically_relative(dir.path()).string(); };
        std::vector<std::string> expected;
        if (c.on) {
            expected = {relative(record), relative(store), relative(file)};
        } else {
            // Off keeps GNOME Web's copy aside for the next on, and its own while its ad
            // blocking stays off.
            expected = {relative(record), relative(store), relative(kept / record.filename()), relative(keptStore),
                        relative(kept / file.filename()), relative(published / "ad-blocking-off-by-tessiva")};
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(files, expected);
    }
}

// A compile GNOME Web ends that the product did not wait for (its ad blocking switched on
// by hand, a start of GNOME Web) shows at once: the state is told once its compiled copy
// is in its cache, also when the cache's folders did not exist yet; and told again when
// GNOME Web deletes it.
TEST(GnomeWebPublisherTest, ACompileGnomeWebEndsByItselfIsToldOnceItsCopyIsInTheCache) {
    tessiva::testing::TempDir dir;
    auto host = compiledGeneralBlocker(dir);
    ASSERT_TRUE(host);
    auto settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", "[]"};
    options.compiles = cacheFolderGnomeWebCompiles(adblock);
    GnomeWebPublisher publisher(host, settings, options);
    publisher.switchOn(true);
    publisher.waitUntilPublished();
    const auto url = settings->contentFilters().back();
    EXPECT_FALSE(publisher.filtersWithBlockers());

    const auto waitUntilFiltering = [&](bool filtering) {
        testing::waitUntilTold(publisher, [&] { return publisher.filtersWithBlockers() == filtering; });
    };
    const auto store = storeOf(adblock, url);
    const auto record = adblock / (store.filename().string().substr(16) + ".filterinfo");
    std::filesystem::create_directories(store.parent_path());
    tessiva::testing::writeFile(store.parent_path() / ".ContentRuleList-temp", "compiling");
    std::filesystem::rename(store.parent_path() / ".ContentRuleList-temp", store);
    tessiva::testing::writeFile(record, "record");
    waitUntilFiltering(true);
    std::filesystem::remove(record);
    waitUntilFiltering(false);
}

// Only a GNOME Web that compiles holds a wait for ever. A program of that name that maps
// no store of the cache (a copy named like it, a window that does not filter) holds
// nothing, even with the rule file open; one that filters but never begins the entry
// holds it only for the time given to begin. A wait that lasts is told once, naming the
// process, since when it compiles, and that it is stopped when it is.
TEST(GnomeWebCompilesTest, OnlyACompileUnderWayHoldsAWait) {
    tessiva::testing::TempDir dir;
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    std::filesystem::create_directories(dir / "cache");
    const std::string old = emptyListIn(dir, "old.json"), fresh = emptyListIn(dir, "new.json");
    tessiva::testing::TempDir other;
    StandIn stray(other / "epiphany", dir / "cache", /*runsWebKit=*/false);
    stray.write(storeOf(adblock, "file:///tmp/made-up.json"));
    stray.map(storeOf(adblock, "file:///tmp/made-up.json"));
    stray.read(dir / "new.json");
    const auto patient = cacheFolderGnomeWebCompiles(adblock, std::chrono::hours(1));
    EXPECT_FALSE(patient->isCompiling(fresh)) << "a file held open by a program of GNOME Web's name counted";
    EXPECT_EQ(patient->waitUntilCompiled({fresh}, {}), GnomeWebCompiles::Outcome::compiled);

    StandIn filtering(dir / "epiphany", dir / "cache");
    filtering.write(storeOf(adblock, old));
    filtering.map(storeOf(adblock, old));
    EXPECT_TRUE(patient->isCompiled(old));
    EXPECT_EQ(cacheFolderGnomeWebCompiles(adblock, std::chrono::milliseconds(0))->waitUntilCompiled({fresh}, {}),
              GnomeWebCompiles::Outcome::compiled)
        << "a GNOME Web that never began the entry held it past the time to begin";

    ToldWaits waits;
    filtering.read(dir / "new.json");
    filtering.stop();
    auto waited = std::async(std::launch::async, [&] { return patient->waitUntilCompiled({fresh}, {}, waits.longWait()); });
    waits.first();
    filtering.resume();
    filtering.write(storeOf(adblock, fresh));
    filtering.map(storeOf(adblock, fresh));
    EXPECT_EQ(waited.get(), GnomeWebCompiles::Outcome::compiled);
    const auto& told = waits.texts;
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told.front().find(std::to_string(stray.pid())), std::string::npos) << told.front();
    EXPECT_TRUE(told.front().starts_with("its process " + std::to_string(filtering.pid()) +
                                         " is stopped in the middle of compiling the blockers' list (since "))
        << told.front();
    EXPECT_EQ(told.front().find(".json"), std::string::npos) << "names a file: " << told.front();
}

// GNOME Web sets up every listed list as it starts with its ad blocking on: one held still
// as it starts, before any sign of a compile, is about to compile the entry and holds like
// a compile until it has it; one that started after its ad blocking went off sets up
// nothing and holds nothing.
TEST(GnomeWebCompilesTest, AGnomeWebStartingWithItsAdBlockingOnHoldsLikeACompileUntilItHasTheEntry) {
    tessiva::testing::TempDir dir;
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    std::filesystem::create_directories(dir / "cache");
    const std::string url = emptyListIn(dir, "rules-a.json"), later = emptyListIn(dir, "rules-b.json");
    const auto compiles = cacheFolderGnomeWebCompiles(adblock, std::chrono::milliseconds(0));
    compiles->noteAdblock(true);
    StandIn starting(dir / "epiphany", dir / "cache");
    starting.stop();
    EXPECT_TRUE(compiles->isCompiling(url));
    EXPECT_FALSE(compiles->isCompiled(url));

    ToldWaits waits;
    auto waited = std::async(std::launch::async, [&] { return compiles->waitUntilNotCompiling({url}, {}, waits.longWait()); });
    const auto told = waits.first();
    EXPECT_TRUE(told.starts_with("its process " + std::to_string(starting.pid()) + " is stopped as it starts")) << told;
    starting.resume();
    starting.write(storeOf(adblock, url));
    starting.map(storeOf(adblock, url));
    EXPECT_EQ(waited.get(), GnomeWebCompiles::Outcome::compiled);

    compiles->noteAdblock(false);
    StandIn startedOff(dir / "epiphany", dir / "cache");
    EXPECT_FALSE(compiles->isCompiling(later));
    EXPECT_EQ(compiles->waitUntilNotCompiling({later}, {}, {}), GnomeWebCompiles::Outcome::compiled);
}

// Blocks until thread `tid` of this process sleeps in poll().
void waitUntilPolling(pid_t tid) {
    const auto file = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (long call = -1; call != SYS_poll && call != SYS_ppoll; ::sched_yield()) {
        std::ifstream in(file);
        if (!(in >> call)) call = -1;
    }
}

// WebKit renames a compiled store into the folder, then opens and maps it: a wait that
// looked after the rename and before the mapping still ends, with no later event.
TEST(GnomeWebCompilesTest, AStoreMappedAfterTheLastEventOfTheFolderEndsTheWait) {
    tessiva::testing::TempDir dir;
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    const auto compiles = cacheFolderGnomeWebCompiles(adblock);
    const std::string url = "file:///tmp/rules-a.json";
    std::filesystem::create_directories(dir / "cache");
    StandIn browser(dir / "epiphany", dir / "cache");
    // It filters with a list it has.
    browser.write(storeOf(adblock, "file:///tmp/rules-before.json"));
    browser.map(storeOf(adblock, "file:///tmp/rules-before.json"));
    browser.write(storeOf(adblock, url));

    std::promise<pid_t> waiter;
    auto waited = std::async(std::launch::async, [&] {
        waiter.set_value(::gettid());
        return compiles->waitUntilCompiled({url}, {});
    });
    waitUntilPolling(waiter.get_future().get());
    browser.map(storeOf(adblock, url));
    EXPECT_EQ(waited.get(), GnomeWebCompiles::Outcome::compiled);
}

// GNOME Web's cache in a folder of its own, its compiles watched, its settings in memory
// with the user's entry, and the General blocker; `faults` names each entry taken out of
// GNOME Web's list while it compiled it.
struct WatchedCompilesFixture {
    tessiva::testing::TempDir dir;
    std::filesystem::path adblock = dir / "cache" / "epiphany" / "adblock";
    std::shared_ptr<testing::WatchedGnomeWebCompiles> compiles =
        std::make_shared<testing::WatchedGnomeWebCompiles>(cacheFolderGnomeWebCompiles(adblock, std::chrono::hours(1)));
    std::shared_ptr<testing::FakeGnomeWebSettings> settings = std::make_shared<testing::FakeGnomeWebSettings>(true);
    std::vector<std::string> faults;
    std::shared_ptr<ContentBlockerHost> host;

    WatchedCompilesFixture() {
        std::filesystem::create_directories(dir / "cache");
        settings->onWrite([this](const auto& before, const auto& after) {
            for (const auto& url : before)
                if (std::find(after.begin(), after.end(), url) == after.end() && !compiles->isCompiled(url))
                    faults.push_back("took out " + url + " while it compiled");
        });
        settings->setContentFilters({kUserEntry});
        host = compiledGeneralBlocker(dir);
    }
    GnomeWebPublisher::Options options() const {
        GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", "[]"};
        options.compiles = compiles;
        return options;
    }
};

// Two GNOME Webs of one cache and a program named like GNOME Web's helper: the list keeps
// the entry they compile through switches and a changed blocker until both have compiled
// it, however long that takes, then ends on the last choice; the helper holds nothing.
TEST(GnomeWebPublisherTest, NoEntryLeavesTheListBeforeEveryGnomeWebOfTheCacheHasCompiledIt) {
    WatchedCompilesFixture fixture;
    auto& [dir, adblock, compiles, settings, faults, host] = fixture;
    ASSERT_TRUE(host);
    StandIn helper(dir / "epiphany-search-provider", dir / "cache");
    StandIn first(dir / "epiphany", dir / "cache"), second(dir / "epiphany", dir / "cache");
    GnomeWebPublisher publisher(host, settings, fixture.options());
    const auto urlOf = [&](const std::string& rules) { return "file://" + publisher.fileFor(listOf({rules})).string(); };

    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    const std::string compiling = urlOf(blockRule("ads"));
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling}));
    const auto fileOf = [](const std::string& url) { return std::filesystem::path(url.substr(std::string("file://").size())); };
    first.read(fileOf(compiling));
    second.read(fileOf(compiling));
    publisher.switchOn(false);
    EXPECT_EQ(compiles->waitUntilWaiting(1), std::vector<std::string>{compiling});
    publisher.switchOn(true);
    dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    publisher.requestPublish();
    publisher.switchOn(false);
    EXPECT_FALSE(publisher.isSwitchedOn());
    publisher.switchOn(true);
    first.write(storeOf(adblock, compiling));
    first.map(storeOf(adblock, compiling));
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling}));
    second.map(storeOf(adblock, compiling));

    // What piled up makes one list, beside the compiled one until both compiled it too;
    // GNOME Web's ad blocking, off with the switch, is back on once no compile is under way.
    const std::string last = urlOf(blockRule("ads") + "," + blockRule("more"));
    auto waits = compiles->waitUntilWaitingFor(0, {last});
    waits.pop_back();
    for (const auto& wait : waits) EXPECT_EQ(wait, std::vector<std::string>{compiling});
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling, last}));
    second.read(fileOf(last));
    second.write(storeOf(adblock, last));
    second.map(storeOf(adblock, last));
    first.map(storeOf(adblock, last));
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, last}));
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);

    // Once no GNOME Web runs, nothing is waited for.
    first.end();
    second.end();
    publisher.switchOn(false);
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), std::vector<std::string>{kUserEntry});
}

// A switch on that lands while the publisher looks at the off before it: that round serves
// nothing (it decided on "off"), and the next looks at both, so the on waits for the
// compile GNOME Web is in, the list that it compiles stays listed and its ad blocking
// stays on; then the new list goes beside the compiled one.
TEST(GnomeWebPublisherTest, AnOnThatLandsWhileTheOffBeforeItIsLookedAtWaitsForTheCompile) {
    WatchedCompilesFixture fixture;
    auto& [dir, adblock, compiles, settings, faults, host] = fixture;
    ASSERT_TRUE(host);
    StandIn browser(dir / "epiphany", dir / "cache");
    GnomeWebPublisher* self = nullptr;
    std::atomic<bool> armed{false};
    auto options = fixture.options();
    options.atStep = [&](std::string_view step) {
        if (step == "looked" && !self->isSwitchedOn() && armed.exchange(false)) self->switchOn(true);
    };
    GnomeWebPublisher publisher(host, settings, options);
    self = &publisher;
    const auto urlOf = [&](const std::string& rules) { return "file://" + publisher.fileFor(listOf({rules})).string(); };
    const auto fileOf = [](const std::string& url) { return std::filesystem::path(url.substr(std::string("file://").size())); };

    publisher.switchOn(true);
    publisher.waitUntilSwitched();
    const std::string compiling = urlOf(blockRule("ads"));
    ASSERT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling}));
    browser.read(fileOf(compiling));
    dir.write("general.json", "[" + blockRule("ads") + "," + blockRule("more") + "]");
    ASSERT_EQ(host->reloadContentBlocker("com.example.General"), std::nullopt);
    publisher.requestPublish();
    EXPECT_EQ(compiles->waitUntilWaiting(1), std::vector<std::string>{compiling});

    armed = true;
    publisher.switchOn(false);
    EXPECT_EQ(compiles->waitUntilWaitingFor(1, {compiling}).back(), std::vector<std::string>{compiling});
    EXPECT_FALSE(armed) << "the off was not looked at";
    EXPECT_TRUE(publisher.isSwitchedOn());
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling}));
    EXPECT_TRUE(settings->adblockEnabled());

    browser.write(storeOf(adblock, compiling));
    browser.map(storeOf(adblock, compiling));
    const std::string last = urlOf(blockRule("ads") + "," + blockRule("more"));
    compiles->waitUntilWaitingFor(2, {last});
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, compiling, last}));
    EXPECT_TRUE(settings->adblockEnabled());
    EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
    browser.end();
    publisher.waitUntilPublished();
    EXPECT_EQ(settings->contentFilters(), (std::vector<std::string>{kUserEntry, last}));
}

// GNOME Web's settings in the keyfile of the configuration folder `config`, read afresh
// (another process wrote them).
class KeyfileGnomeWebSettings {
public:
    explicit KeyfileGnomeWebSettings(const std::filesystem::path& config) {
        std::filesystem::create_directories(config / "glib-2.0" / "settings");
        backend_ = g_keyfile_settings_backend_new((config / "glib-2.0" / "settings" / "keyfile").c_str(), "/", nullptr);
        settings_ = g_settings_new_with_backend("org.gnome.Epiphany", backend_);
        web_ = g_settings_get_child(settings_, "web");
    }
    ~KeyfileGnomeWebSettings() {
        g_object_unref(web_);
        g_object_unref(settings_);
        g_object_unref(backend_);
    }
    KeyfileGnomeWebSettings(const KeyfileGnomeWebSettings&) = delete;
    KeyfileGnomeWebSettings& operator=(const KeyfileGnomeWebSettings&) = delete;
    std::vector<std::string> contentFilters() const {
        std::vector<std::string> urls;
        gchar** values = g_settings_get_strv(settings_, "content-filters");
        for (gchar** value = values; *value; ++value) urls.emplace_back(*value);
        g_strfreev(values);
        return urls;
    }
    bool adblockEnabled() const { return g_settings_get_boolean(web_, "enable-adblock"); }
    void set(const std::vector<std::string>& urls, bool adblock) {
        std::vector<const gchar*> values;
        for (const auto& url : urls) values.push_back(url.c_str());
        values.push_back(nullptr);
        g_settings_set_strv(settings_, "content-filters", values.data());
        g_settings_set_boolean(web_, "enable-adblock", adblock);
        g_settings_sync();
    }

private:
    GSettingsBackend* backend_ = nullptr;
    GSettings* settings_ = nullptr;
    GSettings* web_ = nullptr;
};

constexpr const char* kOwnProcessSwitch = "TESSIVA_TEST_GNOMEWEB_SWITCH";
constexpr const char* kOwnProcessStopAt = "TESSIVA_TEST_GNOMEWEB_STOP_AT";

// The publisher of the General blocker in `dir` in a process of its own, over GNOME Web's
// settings in `dir`/config and its cache in `dir`/cache: it switches as asked ("on", "off"
// or nothing: it only starts), and is killed (SIGKILL) at the step named, if any. How the
// process ended.
int publishInOwnProcess(const std::filesystem::path& dir, const std::string& switchTo, const std::string& stopAt) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // One process, not a shard of the run, with GNOME Web's settings of `dir`.
        if (text.rfind("GTEST_", 0) == 0 || text.rfind("XDG_CONFIG_HOME=", 0) == 0) continue;
        env.push_back(text);
    }
    env.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    env.push_back(std::string(kOwnProcessDir) + "=" + dir.string());
    env.push_back(std::string(kOwnProcessSwitch) + "=" + switchTo);
    env.push_back(std::string(kOwnProcessStopAt) + "=" + stopAt);
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe");
    std::string filter = "--gtest_filter=GnomeWebPublisherInItsOwnProcess.DISABLED_SwitchesAsAsked";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const auto log = (dir / ("publisher-" + (stopAt.empty() ? std::string("start") : stopAt) + ".log")).string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Runs only as the process publishInOwnProcess() starts.
TEST(GnomeWebPublisherInItsOwnProcess, DISABLED_SwitchesAsAsked) {
    const char* dirText = std::getenv(kOwnProcessDir);
    if (!dirText) GTEST_SKIP() << "started by publishInOwnProcess() only";
    const std::filesystem::path dir = dirText;
    const std::string switchTo = std::getenv(kOwnProcessSwitch);
    const std::string stopAt = std::getenv(kOwnProcessStopAt);
    auto host = std::make_shared<ContentBlockerHost>(
        std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "general.json", true}}},
        dir / "store", dir / "states.json");
    GnomeWebPublisher::Options options{{"com.example.General"}, dir / "published", "[]"};
    options.compiles = cacheFolderGnomeWebCompiles(dir / "cache" / "epiphany" / "adblock");
    options.atStep = [stopAt](std::string_view step) {
        if (step == stopAt) ::kill(::getpid(), SIGKILL);
    };
    GnomeWebPublisher publisher(host, gioGnomeWebSettings(), options);
    if (!switchTo.empty()) publisher.switchOn(switchTo == "on");
    publisher.waitUntilSwitched();
    publisher.waitUntilPublished();
}

// The program killed (SIGKILL) at each step of a switch, then started again: GNOME Web
// ends with the user's last choice, filtering at once with the compiled copy for "on",
// and no file of ours is left, in GNOME Web's cache or the published folder, that no
// entry names. Real processes over GNOME Web's real settings (a keyfile); GNOME Web's
// deleting its copy of an entry that left its list is done by the test.
TEST(GnomeWebPublisherTest, AProgramKilledAtAnyStepOfASwitchEndsWithTheLastChoiceAtItsNextStart) {
    tessiva::testing::TempDir dir;
    auto host = compiledGeneralBlocker(dir);
    ASSERT_TRUE(host);
    const auto adblock = dir / "cache" / "epiphany" / "adblock";
    const auto published = dir / "published";
    const auto file = GnomeWebPublisher(host, std::make_shared<testing::FakeGnomeWebSettings>(true),
                                        {{"com.example.General"}, published, "[]"})
                          .fileFor(listOf({blockRule("ads")}));
    const auto url = urlOfFile(file);
    const auto store = storeOf(adblock, url);
    const auto record = adblock / (store.filename().string().substr(16) + ".filterinfo");
    const auto kept = published / "kept-compiled";
    const auto keptCopy = std::vector<std::filesystem::path>{kept / record.filename(),
                                                             kept / store.filename().string().substr(16),
                                                             kept / file.filename()};
    const auto snapshot = [&](const std::string& name) {
        for (const char* part : {"config", "cache", "published"}) {
            std::filesystem::remove_all(dir / name / part);
            std::filesystem::create_directories(dir / name / part);
            std::filesystem::copy(dir / part, dir / name / part, std::filesystem::copy_options::recursive);
        }
    };
    const auto restore = [&](const std::string& name) {
        for (const char* part : {"config", "cache", "published"}) {
            std::filesystem::remove_all(dir / part);
            std::filesystem::copy(dir / name / part, dir / part, std::filesystem::copy_options::recursive);
        }
    };
    const auto filesLeft = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& root : {adblock, published}) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
                if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        return files;
    };
    const auto sorted = [](std::vector<std::filesystem::path> files) {
        std::sort(files.begin(), files.end());
        return files;
    };

    // Switched on beside the user's list and compiled by GNOME Web: where "off" starts.
    KeyfileGnomeWebSettings({dir / "config"}).set({kUserEntry}, true);
    ASSERT_EQ(publishInOwnProcess(dir.path(), "on", ""), 0);
    ASSERT_EQ(KeyfileGnomeWebSettings(dir / "config").contentFilters(), (std::vector<std::string>{kUserEntry, url}));
    std::filesystem::create_directories(store.parent_path());
    tessiva::testing::writeFile(store, "compiled rules");
    tessiva::testing::writeFile(record, "record");
    snapshot("on");
    // Switched off: the copy kept aside, the user's list filters again, and GNOME Web deletes
    // its copy of the entry that left: where "on" starts.
    ASSERT_EQ(publishInOwnProcess(dir.path(), "off", ""), 0);
    ASSERT_EQ(filesLeft(), sorted({record, store, keptCopy[0], keptCopy[1], keptCopy[2]}));
    std::filesystem::remove(store);
    std::filesystem::remove(record);
    snapshot("off");

    struct Case {
        const char* switchTo;
        const char* stopAt;
    };
    for (const auto& c : {Case{"on", "looked"}, Case{"on", "compiled copy put back"}, Case{"on", "published file put back"},
                          Case{"on", "listed"}, Case{"off", "looked"},
                          Case{"off", "compiled copy kept"}, Case{"off", "unlisted"}}) {
        const bool on = std::string(c.switchTo) == "on";
        SCOPED_TRACE(std::string(c.switchTo) + ", killed at " + c.stopAt);
        restore(on ? "off" : "on");
        const int killed = publishInOwnProcess(dir.path(), c.switchTo, c.stopAt);
        EXPECT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "not killed there: " << killed;
        ASSERT_EQ(publishInOwnProcess(dir.path(), "", ""), 0);
        KeyfileGnomeWebSettings settings(dir / "config");
        const auto listed = on ? std::vector<std::string>{kUserEntry, url} : std::vector<std::string>{kUserEntry};
        EXPECT_EQ(settings.contentFilters(), listed);
        // On: GNOME Web filters at once from its cache. Off: the user's list filters again.
        EXPECT_TRUE(settings.adblockEnabled());
        const auto expected = on ? sorted({record, store, file})
                                 : sorted({record, store, keptCopy[0], keptCopy[1], keptCopy[2]});
        EXPECT_EQ(filesLeft(), expected);
        if (on) EXPECT_EQ(tessiva::testing::readFile(record), "record");
    }
}

}  // namespace
}  // namespace tessiva::platform
