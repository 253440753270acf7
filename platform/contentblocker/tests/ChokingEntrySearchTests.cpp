#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/contentblocker/ChokingEntrySearch.h"
#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/tests/WorkerStandIns.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

// Reloads the blocker while its workers hang `hangs` times, each telling `fifo`; after
// each, the clock goes exactly to the hanging worker's limit (set before it started, so
// the first one due). A longer step would also run out the limits of the workers the
// host starts while the clock is still on its way, on a host thread that sees the time
// half-way.
// `atHang` sees the host while each worker hangs.
std::optional<ContentBlockerError> reloadThroughHangs(const ContentBlockerHost& host, const std::filesystem::path& fifo,
                                                      runtime::ManualClock& clock, int hangs,
                                                      const std::function<void(int)>& atHang = {}) {
    auto reload = std::async(std::launch::async, [&] { return host.reloadContentBlocker("com.example.General"); });
    for (int i = 0; i < hangs; ++i) {
        EXPECT_EQ(lineFromFifo(fifo), "hanging");
        if (atHang) atHang(i);
        const auto due = clock.nextDue();
        EXPECT_TRUE(due);
        if (due) clock.advance(*due - clock.now());
    }
    return reload.get();
}

// An entry WebKit chokes on, for time or for memory, costs its blocker one search, not
// the blocker: each is found in parts compiled in a scratch store, logged by name and
// left out, and the others compile. It is remembered by its own text, so that the next
// change of the rule file, and the next start, leave it out before any worker meets it.
// Workers run in the store's own temporary folder, which the next host clears.
TEST(ChokingEntrySearchTest, AnEntryAWorkerChokesOnIsFoundAndLeftOutByName) {
    tessiva::testing::TempDir dir;
    const auto hanging = dir / "hanging";
    ASSERT_EQ(::mkfifo(hanging.c_str(), 0600), 0);
    // The filter compiler, but a rule file holding "hang-here" makes it tell the test and
    // sleep, and one holding "eat-memory" makes it grow by 160 MB a second.
    dir.write("worker", "#!/bin/bash\necho \"$TMPDIR\" > '" + (dir / "tmpdir").string() + "'\n"
                        "if [[ $# -ge 3 && $1 != --* ]]; then\n"
                        "  echo \"$3\" >> '" + (dir / "compiles").string() + "'\n"
                        "  grep -q hang-here \"$3\" && echo hanging > '" + hanging.string() + "' && exec sleep 600\n"
                        "  grep -q eat-memory \"$3\" && exec perl -e "
                        "'$x .= \"x\" x (1 << 22), select(undef, undef, undef, 0.025) while 1'\n"
                        "fi\nexec '" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    dir.write("store.workers/ContentRuleList-left-by-a-stopped-worker", "x");
    const auto limit = std::chrono::minutes(10);
    const auto clock = std::make_shared<runtime::ManualClock>();
    ContentBlockerHost::Workers workers{dir / "worker", 2, limit, clock, {}};
    workers.memoryLimit = std::uintmax_t{400} << 20;
    ContentBlockerHost host({{"com.example.General", {dir / "rules-general", true}}}, dir / "store", dir / "states.json",
                            workers);
    EXPECT_FALSE(std::filesystem::exists(dir / "store.workers/ContentRuleList-left-by-a-stopped-worker"));

    const std::string ads = R"({"trigger":{"url-filter":"ads"},"action":{"type":"block"}})";
    const std::string eating = R"({"trigger":{"url-filter":"eat-memory"},"action":{"type":"block"}})";
    const std::string trackers = R"({"trigger":{"url-filter":"trackers"},"action":{"type":"block"}})";
    const std::string hang = R"({"trigger":{"url-filter":"hang-here"},"action":{"type":"block"}})";
    dir.write("rules-general", "[" + ads + "," + eating + "," + trackers + "," + hang + "]");
    host.nameLeftOutEntries([&](const std::string& asked) -> std::optional<std::string> {
        if (asked == eating) return "the user rule \"eat-memory\"";
        return std::nullopt;
    });
    tessiva::testing::ScopedLogCapture log;
    // The whole file hangs; then, in parts, the entry that hangs alone. The user is told
    // of the search while it runs, and then of what it left out.
    std::vector<std::string> told;
    EXPECT_EQ(reloadThroughHangs(host, hanging, *clock, 2,
                                 [&](int) { told.push_back(host.compileNotice("com.example.General")); }),
              std::nullopt);
    // The whole compile was stopped at its 2 minutes; the search may take 30 more, and the
    // compile after it 2. The blocker never compiled before.
    EXPECT_EQ(told, (std::vector<std::string>{
                        "", "WebKit is stuck on a rule of this blocker: its compile was stopped after 2 minutes; looking "
                            "for the rule and compiling the rest take at most 32 minutes more, 34 minutes in all. The "
                            "blocker has none of these rules until they compile."}));
    EXPECT_EQ(host.compileNotice("com.example.General"),
              "WebKit was stuck on a rule of this blocker: the whole wait took 4 minutes (the compile was stopped after 2 "
              "minutes, the search took 2 minutes, compiling the rest less than a minute). Left out, as WebKit cannot "
              "compile it in time: the user rule \"eat-memory\"; " + hang + ".");
    const auto source = (dir / "rules-general").string();
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: the filter compiler did not finish "
                                                "within its time limit and was stopped on " + source +
                                                "; looking for the entries WebKit cannot compile within the workers' bounds"));
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: WebKit cannot compile entry 2 of " +
                                                    source + " within the workers' bounds: " + eating +
                                                    ", from the user rule \"eat-memory\"; it is left out and the other "
                                                    "entries are compiled"));
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: WebKit cannot compile entry 4 of " +
                                                    source + " within the workers' bounds: " + hang +
                                                    "; it is left out and the other entries are compiled"));
    EXPECT_EQ(host.compiledRules("com.example.General"), "[" + ads + "," + trackers + "]");
    EXPECT_TRUE(host.isCompiledFromRuleFile("com.example.General"));
    ContentFilterCompiler webkit(dir / "store");
    EXPECT_TRUE(webkit.contains("com.example.General"));
    EXPECT_EQ(dir.read("tmpdir"), (dir / "store.workers").string() + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "store.workers")) << "the search leaves nothing";

    const std::string more = R"({"trigger":{"url-filter":"more-ads"},"action":{"type":"block"}})";
    for (const auto& rules : {"[" + more + "," + hang + "," + ads + "," + eating + "]", "[" + hang + "," + more + "]"}) {
        std::filesystem::remove(dir / "compiles");
        dir.write("rules-general", rules);
        ContentBlockerHost next({{"com.example.General", {dir / "rules-general", true}}}, dir / "store",
                                dir / "states.json", workers);
        EXPECT_EQ(next.reloadContentBlocker("com.example.General"), std::nullopt);
        EXPECT_EQ(dir.read("compiles"), (dir / "store.workers/com.example.General.without-choking.json").string() + "\n")
            << "one compile, without the entries known to choke";
        EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.General"));
        EXPECT_NE(next.compileNotice("com.example.General").find("Left out, as WebKit cannot compile it in time: " + hang),
                  std::string::npos);
    }
    EXPECT_EQ(host.compiledRules("com.example.General"), "[" + more + "]");
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: WebKit cannot compile entry 1 of " +
                                                    source + " within the workers' bounds, as found before: " + hang +
                                                    "; it is left out and the other entries are compiled"));
}

// A search that runs out of its time compiles nothing with holes: the blocker keeps its
// previous rules, and its row says why, how long the whole wait took and what is left,
// also after a restart. The same rules are not compiled again; the next change looks
// first among the entries not cleared, without a stop of the whole file, and compiles
// every good entry.
TEST(ChokingEntrySearchTest, ASearchOutOfTimeKeepsThePreviousRulesAndTheNextChangeGoesOnWhereItStopped) {
    tessiva::testing::TempDir dir;
    const auto hanging = dir / "hanging";
    ASSERT_EQ(::mkfifo(hanging.c_str(), 0600), 0);
    dir.write("worker", "#!/bin/bash\nif [[ $# -ge 3 && $1 != --* ]]; then\n"
                        "  echo \"$3\" >> '" + (dir / "compiles").string() + "'\n"
                        "  grep -q hang \"$3\" && echo hanging > '" + hanging.string() + "' && exec sleep 600\n"
                        "fi\nexec '" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    const auto clock = std::make_shared<runtime::ManualClock>();
    ContentBlockerHost::Workers workers{dir / "worker", 1, std::chrono::minutes(10), clock, {}};
    // A small file's compile may take 2 minutes: the search is out of time during the
    // compile of its fourth part, which is stopped then.
    workers.searchTimeLimit = std::chrono::minutes(3);
    const std::string identifier = "com.example.General";
    const auto hostOf = [&] {
        return std::make_unique<ContentBlockerHost>(
            std::map<std::string, ContentBlockerHost::Blocker>{{identifier, {dir / "rules-general", true}}},
            dir / "store", dir / "states.json", workers);
    };
    const auto entry = [](const std::string& filter) {
        return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"block"}})";
    };
    auto host = hostOf();
    dir.write("rules-general", "[" + entry("previous") + "]");
    ASSERT_EQ(host->reloadContentBlocker(identifier), std::nullopt);

    dir.write("rules-general", "[" + entry("ads") + "," + entry("hang-one") + "," + entry("trackers") + "," +
                                   entry("hang-two") + "]");
    tessiva::testing::ScopedLogCapture log;
    // The whole file; then, in parts, hang-one (found) and hang-two (cut at the end of the time).
    const auto failed = reloadThroughHangs(*host, hanging, *clock, 3);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, ContentBlockerError::loadingInterrupted);
    EXPECT_EQ(host->compiledRules(identifier), "[" + entry("previous") + "]");
    EXPECT_FALSE(host->isCompiledFromRuleFile(identifier));
    EXPECT_TRUE(ContentFilterCompiler(dir / "store").contains(identifier));
    EXPECT_TRUE(log.contains("Content blocker " + identifier + ": the search for the entries WebKit cannot compile ran "
                             "out of its 180 s with 1 entry of " + (dir / "rules-general").string() +
                             " not cleared; nothing of it is compiled and the blocker keeps its previous filter"));
    const std::string ranOut =
        "WebKit is stuck on a rule of this blocker, and looking for it did not end within its 3 minutes: the blocker "
        "keeps its previous rules. The whole wait took 5 minutes (the compile was stopped after 2 minutes, the search "
        "took 3 minutes). 1 rule is still to be cleared; the next change of the blocker's rules looks among them "
        "first. Found so far, to be left out of its next compile: " + entry("hang-one") + ".";
    EXPECT_EQ(host->compileNotice(identifier), ranOut);

    // After a restart the row says the same, and the same rules cost no worker.
    host = hostOf();
    EXPECT_EQ(host->compileNotice(identifier), ranOut);
    std::filesystem::remove(dir / "compiles");
    EXPECT_TRUE(host->reloadContentBlocker(identifier));
    EXPECT_FALSE(std::filesystem::exists(dir / "compiles"));
    EXPECT_EQ(host->compileCount(), 0u);
    EXPECT_EQ(host->compileNotice(identifier), ranOut);

    // A change: hang-two, the entry not cleared, is compiled alone first; then the rest,
    // every good entry, once.
    dir.write("rules-general", "[" + entry("ads") + "," + entry("hang-one") + "," + entry("trackers") + "," +
                                   entry("hang-two") + "," + entry("more") + "]");
    std::vector<std::string> told;
    EXPECT_EQ(reloadThroughHangs(*host, hanging, *clock, 1, [&](int) { told.push_back(host->compileNotice(identifier)); }),
              std::nullopt);
    EXPECT_EQ(told, (std::vector<std::string>{
                        "WebKit was stuck on a rule of this blocker before: looking for it among the 1 rule not cleared "
                        "then, and compiling the rest, take at most 7 minutes more, 7 minutes in all. The blocker keeps "
                        "its previous rules meanwhile. Left out so far: " + entry("hang-one") + "."}));
    const auto workerFolder = dir / "store.workers";
    EXPECT_EQ(dir.read("compiles"), (workerFolder / (identifier + ".search/part.json")).string() + "\n" +
                                        (workerFolder / (identifier + ".without-choking.json")).string() + "\n");
    EXPECT_EQ(host->compiledRules(identifier), "[" + entry("ads") + "," + entry("trackers") + "," + entry("more") + "]");
    EXPECT_TRUE(host->isCompiledFromRuleFile(identifier));
    EXPECT_EQ(host->compileNotice(identifier),
              "WebKit was stuck on a rule of this blocker: the whole wait took 2 minutes (the search took 2 minutes, "
              "compiling the rest less than a minute). Left out, as WebKit cannot compile it in time: " +
                  entry("hang-one") + "; " + entry("hang-two") + ".");
    EXPECT_FALSE(std::filesystem::exists(dir / ("store.unfinished-searches/" + identifier)));
}

// Blockers given the same rule file (the user rules alone, in every blocker without a
// list) choke on it together: one of them searches, the others wait for its end and
// leave out what it found, with no search of their own.
TEST(ChokingEntrySearchTest, BlockersOfTheSameRulesShareOneSearch) {
    tessiva::testing::TempDir dir;
    writeHangingWorker(dir);
    const auto clock = std::make_shared<runtime::ManualClock>();
    const ContentBlockerHost::Workers workers{dir / "worker", 3, std::chrono::minutes(10), clock, {}};
    const std::vector<std::string> identifiers = {"com.example.General", "com.example.Privacy", "com.example.Other"};
    std::map<std::string, ContentBlockerHost::Blocker> blockers;
    const auto entry = [](const std::string& filter) {
        return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"block"}})";
    };
    for (const auto& identifier : identifiers) {
        blockers.emplace(identifier, ContentBlockerHost::Blocker{dir / identifier, true});
        dir.write(identifier, "[" + entry("ads") + "," + entry("hang-here") + "," + entry("trackers") + "]");
    }
    ContentBlockerHost host(blockers, dir / "store", dir / "states.json", workers);
    tessiva::testing::ScopedLogCapture log;
    std::vector<std::future<std::optional<ContentBlockerError>>> reloads;
    for (const auto& identifier : identifiers)
        reloads.push_back(std::async(std::launch::async, [&, identifier] { return host.reloadContentBlocker(identifier); }));
    // The three whole compiles hang and are stopped together; then the search's part
    // that holds the entry hangs and is stopped.
    for (const std::size_t hangs : {3u, 4u}) {
        waitForHangs(dir, hangs);
        const auto due = clock->nextDue();
        ASSERT_TRUE(due);
        clock->advance(*due - clock->now());
    }
    for (auto& reload : reloads) EXPECT_EQ(reload.get(), std::nullopt);
    for (const auto& identifier : identifiers) {
        EXPECT_EQ(host.compiledRules(identifier), "[" + entry("ads") + "," + entry("trackers") + "]") << identifier;
        EXPECT_NE(host.compileNotice(identifier).find("Left out, as WebKit cannot compile it in time: " + entry("hang-here")),
                  std::string::npos)
            << identifier;
    }
    std::set<std::string> searched;
    const auto compiles = dir.read("compiles");
    for (const auto& identifier : identifiers)
        if (compiles.find(identifier + ".search/") != std::string::npos) searched.insert(identifier);
    EXPECT_EQ(searched.size(), 1u) << compiles;
    EXPECT_EQ(dir.read("hangs"), "hanging\nhanging\nhanging\nhanging\n");
}

// A compile of rules a newer update replaced (the rule file removed, then rewritten),
// stuck in WebKit or in the search after it, stops as soon as the file is replaced: the
// new rules wait neither for the stuck compile's time limit nor for the search.
TEST(ChokingEntrySearchTest, ACompileOfRulesReplacedMeanwhileStopsAtOnce) {
    const auto entry = [](const std::string& filter) {
        return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"block"}})";
    };
    const std::string identifier = "com.example.General";
    for (const std::size_t stuckAt : {1u, 2u}) {
        SCOPED_TRACE(stuckAt == 1 ? "in the whole compile" : "in the search");
        tessiva::testing::TempDir dir;
        writeHangingWorker(dir);
        const auto clock = std::make_shared<runtime::ManualClock>();
        ContentBlockerHost host({{identifier, {dir / "rules", true}}}, dir / "store", dir / "states.json",
                                {dir / "worker", 2, std::chrono::minutes(10), clock, {}});
        dir.write("rules", "[" + entry("ads") + "," + entry("hang-here") + "]");
        tessiva::testing::ScopedLogCapture log;
        auto replaced = std::async(std::launch::async, [&] { return host.reloadContentBlocker(identifier); });
        waitForHangs(dir, 1);
        if (stuckAt == 2) {
            const auto due = clock->nextDue();
            ASSERT_TRUE(due);
            clock->advance(*due - clock->now());
            waitForHangs(dir, 2);
        }
        const auto stuckSince = clock->now();
        std::filesystem::remove(dir / "rules");
        const auto stopped = replaced.get();
        ASSERT_TRUE(stopped);
        EXPECT_NE(stopped->message.find("its rule file was replaced while it compiled"), std::string::npos)
            << stopped->message;
        EXPECT_EQ(clock->now(), stuckSince) << "no time limit was waited for";
        dir.write("rules", "[" + entry("new-ads") + "]");
        EXPECT_EQ(host.reloadContentBlocker(identifier), std::nullopt);
        EXPECT_EQ(host.compiledRules(identifier), "[" + entry("new-ads") + "]");
        EXPECT_TRUE(host.isCompiledFromRuleFile(identifier));
        EXPECT_TRUE(log.contains("Content blocker " + identifier +
                                 ": its rule file was replaced while it compiled; the compile of the rules replaced is stopped"));
        EXPECT_FALSE(std::filesystem::exists(dir / ("store.unfinished-searches/" + identifier)));
    }
}

// The search ends within its time: once out of it, or once a part's compile was cut at
// its end, no other part is compiled, and the parts not cleared yet are told.
TEST(ChokingEntrySearchTest, ASearchOutOfTimeStopsAndTellsWhatItHadNotCleared) {
    const auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> out;
        for (std::size_t i = from; i < to; ++i) out.push_back(i);
        return out;
    };
    const auto joined = [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* name;
        int outOfTimeAfter;  // compiles before the time is up; 0: never
        int cutAt;           // the compile cut at the end of the time; 0: none
        int compiles;
        std::vector<std::size_t> choking, uncleared;
    };
    // 64 entries in 4 parts, 5 and 40 choking: [0,16) chokes and is split, [16,32) clears,
    // [32,48) chokes, [48,64) clears, and so on down to the two entries.
    const Case cases[] = {
        {"in time", 0, 0, 20, {5, 40}, {}},
        {"out of time after 4 compiles", 4, 0, 4, {}, joined(range(0, 16), range(32, 48))},
        {"the third compile cut", 0, 3, 3, {}, joined(range(0, 16), range(32, 64))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int compiles = 0;
        const auto compile = [&](const std::vector<std::size_t>& part) {
            if (++compiles == c.cutAt) return PartCompile::outOfTime;
            const bool choking = std::find(part.begin(), part.end(), 5) != part.end() ||
                                 std::find(part.begin(), part.end(), 40) != part.end();
            return choking ? PartCompile::chokes : PartCompile::cleared;
        };
        const auto found =
            findChokingEntries(64, compile, [&] { return c.outOfTimeAfter && compiles >= c.outOfTimeAfter; }, 4);
        EXPECT_EQ(compiles, c.compiles);
        EXPECT_EQ(found.choking, c.choking);
        EXPECT_EQ(found.uncleared, c.uncleared);
    }
}

// Entries that each compile at once can choke together: no part holding one of them
// chokes, so the entry whose addition makes the shortest prefix choke is found, and
// nothing when the whole compiles after all (it was stopped for the machine's load).
TEST(ChokingEntrySearchTest, EntriesThatChokeOnlyTogetherAreFoundByTheShortestChokingPrefix) {
    const auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> out;
        for (std::size_t i = from; i < to; ++i) out.push_back(i);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::size_t> together;  // choke when all are in a part
        std::vector<std::size_t> choking, uncleared;
        int outOfTimeAfter = 0;
    };
    const Case cases[] = {
        {"two far apart", {3, 37}, {37}, {}},
        {"three", {10, 20, 30}, {30}, {}},
        {"the whole compiles", {64}, {}, {}},
        // Four parts, the whole, the first 32 and the first 48 compiled: the entries
        // between are the ones that may still be it.
        {"out of time while halving", {3, 37}, {}, range(32, 48), 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int compiles = 0;
        const auto compile = [&](const std::vector<std::size_t>& part) {
            ++compiles;
            const bool all = std::all_of(c.together.begin(), c.together.end(), [&](std::size_t entry) {
                return std::find(part.begin(), part.end(), entry) != part.end();
            });
            return all ? PartCompile::chokes : PartCompile::cleared;
        };
        const auto found =
            findChokingEntries(64, compile, [&] { return c.outOfTimeAfter && compiles >= c.outOfTimeAfter; }, 4);
        EXPECT_EQ(found.choking, c.choking);
        EXPECT_EQ(found.uncleared, c.uncleared);
    }
}

}  // namespace
}  // namespace tessiva::platform
