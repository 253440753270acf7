#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/SelectorProbeCache.h"
#include "platform/contentblocker/tests/WorkerStandIns.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

// Which selectors WebKit keeps is asked of a worker once per WebKit version, and only
// for selectors not asked about before.
TEST(SelectorProbeTest, WebKitIsAskedAboutEachHidingSelectorOncePerVersion) {
    tessiva::testing::TempDir dir;
    const auto calls = dir / "calls";
    const std::string worker = "#!/bin/sh\necho \"$1 $#\" >> '" + calls.string() + "'\nexec '" TESSIVA_BUNDLE_DIR
                               "/bin/tessiva-filter-compiler' \"$@\"\n";
    dir.write("worker", worker);
    ::chmod((dir / "worker").c_str(), 0700);
    const auto host = [&] {
        return std::make_unique<ContentBlockerHost>(std::map<std::string, ContentBlockerHost::Blocker>{}, dir / "store",
                                                    dir / "states.json",
                                                    ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), nullptr, {}});
    };
    const auto first = host()->probeHidingSelectors({"div.ad", "a[href^=http://x]", "a::before:hover"});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->webKitVersion, ContentFilterCompiler::webKitVersion());
    EXPECT_EQ(first->dropped, (std::set<std::string>{"a[href^=http://x]", "a::before:hover"}));
    EXPECT_EQ(dir.read("calls"), "--webkit-version 1\n--probe-selectors 5\n");

    // The next start knows them; a new selector alone goes to a worker.
    const auto next = host()->probeHidingSelectors({"div.ad", "a[href^=http://x]", "[a=]"});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->dropped, (std::set<std::string>{"a[href^=http://x]", "[a=]"}));
    EXPECT_EQ(dir.read("calls"), "--webkit-version 1\n--probe-selectors 5\n--probe-selectors 3\n");
    EXPECT_EQ(host()->probeHidingSelectors({"[a=]", "div.ad"})->dropped, std::set<std::string>{"[a=]"});
    EXPECT_EQ(dir.read("calls"), "--webkit-version 1\n--probe-selectors 5\n--probe-selectors 3\n");
}

// Many selectors new to the store go to one worker together, and the store, rewritten
// once for them, keeps what was there.
TEST(SelectorProbeTest, SelectorsNewToTheStoreGoToOneWorker) {
    tessiva::testing::TempDir dir;
    const auto calls = dir / "calls";
    dir.write("worker", "#!/bin/sh\necho \"$1 $#\" >> '" + calls.string() + "'\nexec '" TESSIVA_BUNDLE_DIR
                        "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    ContentBlockerHost host({}, dir / "store", dir / "states.json",
                            ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), nullptr, {}});
    ASSERT_TRUE(host.probeHidingSelectors({"div.ad"}));
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) names.push_back("*:made-up-" + std::to_string(i));
    names.push_back("div.ad");
    names.push_back("*:made-up-0");
    const auto found = host.probeHidingSelectors(names);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dropped.size(), 40u);
    EXPECT_EQ(dir.read("calls"), "--webkit-version 1\n--probe-selectors 3\n--probe-selectors 42\n");
    EXPECT_EQ(host.selectorProbesStarted(), 2u);
    const SelectorProbeCache store(dir / "store.webkit-selectors");
    EXPECT_EQ(store.lookup(found->webKitVersion).size(), 41u);
}

// A worker that fails before it names its WebKit fails whatever it is given: its
// selectors come back unanswered, not dropped. That is remembered, by the next start
// too, so that each conversion of an update does not start a failing worker again; they
// are asked again once the retry time has passed.
TEST(SelectorProbeTest, SelectorsNoWorkerAnsweredComeBackUnansweredAndAreAskedAgainLater) {
    tessiva::testing::TempDir dir;
    const auto broken = dir / "broken";
    dir.write("broken", "");
    dir.write("worker", "#!/bin/sh\n[ \"$1\" = --probe-selectors ] && [ -e '" + broken.string() +
                            "' ] && exit 1\nexec '" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler' \"$@\"\n");
    ::chmod((dir / "worker").c_str(), 0700);
    const auto clock = std::make_shared<runtime::ManualClock>();
    const auto host = [&] {
        return std::make_unique<ContentBlockerHost>(
            std::map<std::string, ContentBlockerHost::Blocker>{}, dir / "store", dir / "states.json",
            ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), clock, {}});
    };
    const auto first = host();
    const auto failed = first->probeHidingSelectors({"div.ad", "[a=]"});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->unanswered, (std::set<std::string>{"div.ad", "[a=]"}));
    EXPECT_TRUE(failed->dropped.empty());
    EXPECT_EQ(first->selectorProbesStarted(), 1u);

    std::filesystem::remove(broken);
    EXPECT_EQ(first->probeHidingSelectors({"div.ad", "[a=]"})->unanswered.size(), 2u);
    const auto next = host();
    EXPECT_EQ(next->probeHidingSelectors({"[a=]", "div.ad"})->unanswered.size(), 2u);
    EXPECT_EQ(first->selectorProbesStarted() + next->selectorProbesStarted(), 1u);

    clock->advance(ContentBlockerHost::kProbeRetryAfter);
    const auto answered = next->probeHidingSelectors({"div.ad", "[a=]"});
    ASSERT_TRUE(answered);
    EXPECT_TRUE(answered->unanswered.empty());
    EXPECT_EQ(answered->dropped, std::set<std::string>{"[a=]"});
    EXPECT_EQ(next->selectorProbesStarted(), 1u);
}

// A worker that runs out of its probe time, far below a compile's, keeps the answers
// it gave. The selector it stopped at is asked alone: one that hangs a worker alone too
// is kept as one WebKit could not be asked about, and the next start does not wait for
// it; a worker that is merely slow (it answers one selector per time limit) blames
// nothing, and every selector gets its answer.
TEST(SelectorProbeTest, OnlyASelectorThatHangsAWorkerAloneIsTakenForOneThatCannotBeAsked) {
    struct Case {
        const char* name;
        const char* script;  // after the filter compiler's path in $real and "$@" shifted past the scratch folder
        std::vector<std::string> selectors;
        int waits;  // workers stopped at the probe time limit
        unsigned workers;
        std::set<std::string> unanswered;
        std::map<std::string, bool> kept;
    };
    const Case cases[] = {
        {"hangs on one selector",
         "before=()\nfor s in \"$@\"; do [[ $s == *hang* ]] && break; before+=(\"$s\"); done\n"
         "\"$real\" --probe-selectors \"$scratch\" \"${before[@]}\"\n"
         "[ ${#before[@]} -lt $# ] && echo hanging > \"$fifo\" && exec sleep 600\nexit 0\n",
         {"div.a", "div:hang", "[a=]"}, 2, 3, {"div:hang"}, {{"div.a", true}, {"[a=]", false}}},
        {"answers one selector per time limit",
         "\"$real\" --probe-selectors \"$scratch\" \"$1\"\n"
         "[ $# -gt 1 ] && echo hanging > \"$fifo\" && exec sleep 600\nexit 0\n",
         {"div.a", ":checked", ":first-child", "[a=]"}, 2, 4, {},
         {{"div.a", true}, {":checked", true}, {":first-child", true}, {"[a=]", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tessiva::testing::TempDir dir;
        const auto fifo = dir / "hanging";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        dir.write("worker", std::string("#!/bin/bash\nreal='" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler'\n") +
                                "fifo='" + fifo.string() + "'\n"
                                "[ \"$1\" = --probe-selectors ] || exec \"$real\" \"$@\"\n"
                                "scratch=$2; shift 2\n" + c.script);
        ::chmod((dir / "worker").c_str(), 0700);
        const auto probeLimit = std::chrono::minutes(1);
        const auto clock = std::make_shared<runtime::ManualClock>();
        const auto host = [&] {
            return std::make_unique<ContentBlockerHost>(
                std::map<std::string, ContentBlockerHost::Blocker>{}, dir / "store", dir / "states.json",
                ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), clock, {}, probeLimit});
        };
        const auto first = host();
        auto probe = std::async(std::launch::async, [&] { return first->probeHidingSelectors(c.selectors); });
        for (int i = 0; i < c.waits; ++i) {
            ASSERT_EQ(lineFromFifo(fifo), "hanging");
            clock->advance(probeLimit);
        }
        const auto found = probe.get();
        ASSERT_TRUE(found);
        EXPECT_EQ(found->unanswered, c.unanswered);
        EXPECT_EQ(first->selectorProbesStarted(), c.workers);
        const SelectorProbeCache store(dir / "store.webkit-selectors");
        EXPECT_EQ(store.lookup(found->webKitVersion), c.kept);
        EXPECT_EQ(store.failures(found->webKitVersion).size(), c.unanswered.size());

        const auto next = host();
        const auto again = next->probeHidingSelectors(c.selectors);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->unanswered, c.unanswered);
        EXPECT_EQ(next->selectorProbesStarted(), 0u);
    }
}

// The store of verdicts is bounded: when full, the oldest make room for the new ones.
TEST(SelectorProbeCacheTest, AFullStoreDropsItsOldestVerdicts) {
    tessiva::testing::TempDir dir;
    const SelectorProbeCache store(dir / "verdicts", 3);
    ASSERT_TRUE(store.add("2.50", {{"a", true}, {"b", false}}));
    ASSERT_TRUE(store.add("2.50", {{"c", true}, {"d", false}}));
    EXPECT_EQ(store.lookup("2.50"), (std::map<std::string, bool>{{"b", false}, {"c", true}, {"d", false}}));
    // One asked again is as new as the others added with it.
    ASSERT_TRUE(store.add("2.50", {{"b", false}, {"e", true}}));
    EXPECT_EQ(store.lookup("2.50"), (std::map<std::string, bool>{{"b", false}, {"d", false}, {"e", true}}));
    // More than fit at once: the last ones asked stay.
    ASSERT_TRUE(store.add("2.50", {{"f", true}, {"g", true}, {"h", false}, {"i", true}}));
    EXPECT_EQ(store.lookup("2.50"), (std::map<std::string, bool>{{"g", true}, {"h", false}, {"i", true}}));
    // Another WebKit starts again.
    ASSERT_TRUE(store.add("2.52", {{"a", false}}));
    EXPECT_EQ(store.lookup("2.52"), (std::map<std::string, bool>{{"a", false}}));
    EXPECT_TRUE(store.lookup("2.50").empty());
    // A probe's failure is kept with its time, until an answer replaces it.
    const std::chrono::system_clock::time_point when{std::chrono::seconds(1'700'000'000)};
    ASSERT_TRUE(store.add("2.52", {}, {"x"}, when));
    EXPECT_EQ(store.failures("2.52"), (std::map<std::string, std::chrono::system_clock::time_point>{{"x", when}}));
    EXPECT_EQ(store.lookup("2.52"), (std::map<std::string, bool>{{"a", false}}));
    ASSERT_TRUE(store.add("2.52", {{"x", true}}));
    EXPECT_TRUE(store.failures("2.52").empty());
    EXPECT_EQ(store.lookup("2.52"), (std::map<std::string, bool>{{"a", false}, {"x", true}}));
}

}  // namespace
}  // namespace tessiva::platform
