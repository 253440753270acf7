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
    EXPECT_EQ(told, (std::vector<std::string>{"", "WebKit is stuck on a rule of this blocker: looking for it, for at most "
                                                  "30 minutes; the blocker keeps its previous rules meanwhile."}));
    EXPECT_EQ(host.compileNotice("com.example.General"),
              "Left out, as WebKit cannot compile it in time: the user rule \"eat-memory\"; " + hang + ".");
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

// A host's search ends within its time: the parts it has not cleared by then are left
// out of that compile (an innocent one with them), so the blocker compiles the rest;
// only an entry found to choke is remembered.
TEST(ChokingEntrySearchTest, AHostsSearchOutOfTimeLeavesOutWhatItHadNotClearedAndCompilesTheRest) {
    tessiva::testing::TempDir dir;
    const auto hanging = dir / "hanging";
    ASSERT_EQ(::mkfifo(hanging.c_str(), 0600), 0);
    dir.write("worker", "#!/bin/bash\nif [[ $# -ge 3 && $1 != --* ]] && grep -q hang \"$3\"; then\n"
                        "  echo hanging > '" + hanging.string() + "'; exec sleep 600\n"
                        "fi\nexec '" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    const auto limit = std::chrono::minutes(10);
    const auto clock = std::make_shared<runtime::ManualClock>();
    ContentBlockerHost::Workers workers{dir / "worker", 1, limit, clock, {}};
    // Shorter than a part's compile limit (2 minutes for a small file): the search is out
    // of time once the first part that hangs has been stopped.
    workers.searchTimeLimit = std::chrono::minutes(1);
    ContentBlockerHost host({{"com.example.General", {dir / "rules-general", true}}}, dir / "store", dir / "states.json",
                            workers);
    const auto entry = [](const std::string& filter) {
        return R"({"trigger":{"url-filter":")" + filter + R"("},"action":{"type":"block"}})";
    };
    dir.write("rules-general", "[" + entry("ads") + "," + entry("hang-one") + "," + entry("trackers") + "," +
                                   entry("hang-two") + "]");
    tessiva::testing::ScopedLogCapture log;
    // The whole file, then the first part that hangs, which outlasts the search's time.
    EXPECT_EQ(reloadThroughHangs(host, hanging, *clock, 2), std::nullopt);
    EXPECT_TRUE(log.contains("Content blocker com.example.General: the search for the entries WebKit cannot compile ran "
                             "out of its 60 s; the 2 entries it had not cleared are left out of this compile"));
    EXPECT_EQ(host.compiledRules("com.example.General"), "[" + entry("ads") + "]");
    const auto remembered = dir.read("store.choking");
    EXPECT_EQ(std::count(remembered.begin(), remembered.end(), '\n'), 2) << "the version and one entry";
}

// The search ends within its time: once out of it, no other part is compiled, and the
// parts not cleared yet are told, to be left out of that compile.
TEST(ChokingEntrySearchTest, ASearchOutOfTimeStopsAndTellsWhatItHadNotCleared) {
    int compiles = 0;
    const auto chokes = [&](const std::vector<std::size_t>& part) {
        ++compiles;
        return std::find(part.begin(), part.end(), 5) != part.end() || std::find(part.begin(), part.end(), 40) != part.end();
    };
    const auto whole = findChokingEntries(64, chokes, [] { return false; }, 4);
    EXPECT_EQ(whole.choking, (std::vector<std::size_t>{5, 40}));
    EXPECT_TRUE(whole.uncleared.empty());

    compiles = 0;
    const auto cut = findChokingEntries(64, chokes, [&] { return compiles >= 4; }, 4);
    EXPECT_EQ(compiles, 4);
    EXPECT_TRUE(cut.choking.empty());
    std::vector<std::size_t> uncleared;
    for (std::size_t i = 0; i < 16; ++i) uncleared.push_back(i);
    for (std::size_t i = 32; i < 48; ++i) uncleared.push_back(i);
    EXPECT_EQ(cut.uncleared, uncleared);
}

}  // namespace
}  // namespace tessiva::platform
