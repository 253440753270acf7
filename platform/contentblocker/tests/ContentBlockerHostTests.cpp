#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <limits>
#include <future>
#include <map>
#include <set>
#include <iterator>
#include <cctype>
#include <thread>
#include <vector>

#include "platform/contentblocker/ContentBlockerHost.h"
#include "platform/contentblocker/SelectorProbeCache.h"
#include "platform/contentblocker/CompileRecord.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "shared/codesign/CodeSignature.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva::platform {
namespace {

struct HostFixture {
    testing::TempDir dir;
    ContentBlockerHost host{{{"com.example.General", {dir / "rules-general", true}},
                             {"com.example.Privacy", {dir / "rules-privacy", true}},
                             {"com.example.Extension", {dir / ".webext/rules.txt", false}}},
                            dir / "store",
                            dir / "blocker-states.json"};
    // A web view's view of the store: WebKit's own loader, by identifier.
    ContentFilterCompiler webkit{dir / "store"};
};

TEST(ContentBlockerHostTest, ReloadCompilesTheRuleFileUnderTheIdentifier) {
    HostFixture f;
    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])");
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.webkit.contains("com.example.General"));
}

TEST(ContentBlockerHostTest, ReloadFailuresFollowTheBrowsersErrorCases) {
    HostFixture f;
    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])");
    const auto unknown = f.host.reloadContentBlocker("com.example.Nothing");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->code, ContentBlockerError::noExtensionFound);
    const auto extension = f.host.reloadContentBlocker("com.example.Extension");  // not a content blocker
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->code, ContentBlockerError::noExtensionFound);
    const auto missing = f.host.reloadContentBlocker("com.example.Privacy");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code, ContentBlockerError::noAttachmentFound);
    const auto refused = f.host.reloadContentBlocker("com.example.General");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, ContentBlockerError::loadingInterrupted);
    EXPECT_EQ(refused->message, "Invalid or unsupported regular expression.");
}

constexpr const char* kAds = R"([{"trigger":{"url-filter":"ads"},"action":{"type":"block"}}])";
constexpr const char* kTrackers = R"([{"trigger":{"url-filter":"trackers"},"action":{"type":"block"}}])";

TEST(ContentBlockerHostTest, KnowsWhetherTheCompiledFilterComesFromThePresentRuleFile) {
    HostFixture f;
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));  // no rule file
    f.dir.write("rules-general", kAds);
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));  // never compiled
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    // Another host over the same folders (the next start) knows it as well.
    ContentBlockerHost next({{"com.example.General", {f.dir / "rules-general", true}}}, f.dir / "store",
                            f.dir / "blocker-states.json");
    EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.General"));

    // A new rule file whose compile never ran, as when the update was stopped before.
    f.dir.write("rules-general", kTrackers);
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));

    // The compiled filter itself gone from the store.
    ASSERT_TRUE(f.webkit.remove("com.example.General"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.Extension"));
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.Nothing"));
}

TEST(ContentBlockerHostTest, WhileProtectionIsOffEveryBlockerServesThePlaceholder) {
    HostFixture f;
    constexpr const char* kPlaceholder =
        R"([{"trigger":{"url-filter":".*","if-domain":["example.invalid"]},"action":{"type":"ignore-previous-rules"}}])";
    std::atomic<bool> protection{true};
    f.host.servePlaceholderWhileProtectionOff([&] { return protection.load(); }, kPlaceholder);
    f.dir.write("rules-general", kAds);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    const auto recorded = [&] {
        std::ifstream in(f.dir / "store.sources/com.example.General");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return CompileRecord::parse(text)->ruleFileDigest;
    };
    const auto withRules = recorded();

    // Off: the filter no longer comes from what the blocker should serve, and a reload
    // compiles the placeholder, even for a blocker without a rule file.
    protection = false;
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_NE(recorded(), withRules);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.Privacy"), std::nullopt);
    EXPECT_TRUE(f.webkit.contains("com.example.Privacy"));
    const unsigned compiles = f.host.compileCount();
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(f.host.compileCount(), compiles);  // already serving the placeholder

    // On again: the rules come back, from the filter kept aside, without a compile.
    protection = true;
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(recorded(), withRules);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(f.host.compileCount(), compiles);
    EXPECT_TRUE(f.webkit.contains("com.example.General"));

    // A rule file that changed while protection was off is compiled.
    protection = false;
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"changed"},"action":{"type":"block"}}])");
    protection = true;
    EXPECT_FALSE(f.host.restoreFilterKeptAside("com.example.General"));
    const unsigned beforeChanged = f.host.compileCount();
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(f.host.compileCount(), beforeChanged + 1);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
}

TEST(ContentBlockerHostTest, AFailedCompileKeepsThePreviousFilterAndIsSeenAsNotDone) {
    HostFixture f;
    f.dir.write("rules-general", kAds);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);

    f.dir.write("rules-general", R"([{"trigger":{"url-filter":"[z-a]"},"action":{"type":"block"}}])");
    ASSERT_TRUE(f.host.reloadContentBlocker("com.example.General"));
    EXPECT_TRUE(f.webkit.contains("com.example.General"));  // a web view still loads the old one
    EXPECT_FALSE(f.host.isCompiledFromRuleFile("com.example.General"));
    // What it was compiled from is still known, though its rule file no longer holds it.
    EXPECT_EQ(f.host.compiledRules("com.example.General"), kAds);
    std::filesystem::remove(f.dir / "rules-general");
    EXPECT_EQ(f.host.compiledRules("com.example.General"), kAds);
    EXPECT_EQ(f.host.compiledRules("com.example.Privacy"), std::nullopt);  // never compiled

    // What a compile stopped by kill -9 leaves in the staging folder never reaches the store.
    f.dir.write("store.staging/com.example.General/half-written", "partial");
    f.dir.write("rules-general", kTrackers);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(f.host.compiledRules("com.example.General"), kTrackers);
    EXPECT_FALSE(std::filesystem::exists(f.dir / "store/half-written"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "store.staging/com.example.General"));
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(f.dir / "store"), {}), 1);
}

TEST(ContentBlockerHostTest, EnabledStatesDefaultToOnAndPersist) {
    HostFixture f;
    EXPECT_TRUE(f.host.getState("com.example.General").state->isEnabled);
    EXPECT_EQ(f.host.setEnabled("com.example.Privacy", false), std::nullopt);
    EXPECT_FALSE(f.host.getState("com.example.Privacy").state->isEnabled);
    EXPECT_TRUE(f.host.getState("com.example.Extension").state->isEnabled);
    EXPECT_EQ(f.host.getState("com.example.Nothing").error->code, ContentBlockerError::noExtensionFound);
    // Another host over the same file sees the same states.
    ContentBlockerHost other({{"com.example.Privacy", {f.dir / "rules-privacy", true}}}, f.dir / "store",
                             f.dir / "blocker-states.json");
    EXPECT_FALSE(other.getState("com.example.Privacy").state->isEnabled);
    f.dir.write("blocker-states.json", "{ damaged");
    EXPECT_TRUE(f.host.getState("com.example.Privacy").state->isEnabled);
}

}  // namespace
}  // namespace tessiva::platform

namespace tessiva::platform {
namespace {

std::string ruleList(const std::string& pattern) {
    return R"([{"trigger":{"url-filter":")" + pattern + R"("},"action":{"type":"block"}},)"
           R"({"trigger":{"url-filter":".*","if-domain":["*)" + pattern + R"(.example"]},"action":{"type":"css-display-none","selector":".)" + pattern + R"("}}])";
}

std::vector<std::string> sixIdentifiers() {
    return {"com.example.One", "com.example.Two", "com.example.Three",
            "com.example.Four", "com.example.Five", "com.example.Six"};
}

std::map<std::string, ContentBlockerHost::Blocker> sixBlockers(const testing::TempDir& dir) {
    std::map<std::string, ContentBlockerHost::Blocker> blockers;
    for (const auto& id : sixIdentifiers()) {
        std::string name = id.substr(12);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        dir.write("rules-" + id, ruleList(name));
        blockers.emplace(id, ContentBlockerHost::Blocker{dir / ("rules-" + id), true});
    }
    return blockers;
}

std::map<std::string, std::string> storeContents(const std::filesystem::path& store) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(store)) {
        files[entry.path().filename().string()] = testing::readFile(entry.path());
    }
    return files;
}

TEST(ContentBlockerWorkersTest, ParallelReloadsGiveTheSameCompiledFiltersAsSerialOnes) {
    testing::TempDir serialDir, parallelDir;
    ContentBlockerHost serial(sixBlockers(serialDir), serialDir / "store", serialDir / "states.json",
                              {{}, 1, std::chrono::minutes(30), nullptr, {}});
    ContentBlockerHost parallel(sixBlockers(parallelDir), parallelDir / "store", parallelDir / "states.json",
                                {{}, 6, std::chrono::minutes(30), nullptr, {}});
    for (const auto& id : sixIdentifiers()) ASSERT_EQ(serial.reloadContentBlocker(id), std::nullopt) << id;
    std::vector<std::thread> reloads;
    std::map<std::string, std::optional<ContentBlockerError>> failures;
    for (const auto& id : sixIdentifiers()) failures[id];
    for (const auto& id : sixIdentifiers()) {
        reloads.emplace_back([&, id] { failures.at(id) = parallel.reloadContentBlocker(id); });
    }
    for (auto& reload : reloads) reload.join();

    for (const auto& [id, failure] : failures) EXPECT_EQ(failure, std::nullopt) << id;
    EXPECT_EQ(parallel.compileCount(), 6u);
    const auto compiled = storeContents(parallelDir / "store");
    EXPECT_EQ(compiled.size(), 6u);
    EXPECT_EQ(compiled, storeContents(serialDir / "store"));
    const ContentFilterCompiler webkit(parallelDir / "store");
    for (const auto& id : sixIdentifiers()) {
        EXPECT_TRUE(webkit.contains(id)) << id;  // a web view loads it by identifier
        EXPECT_TRUE(parallel.isCompiledFromRuleFile(id)) << id;
    }
}

// Stand-ins for the worker program, for what the real one does only when something
// outside kills it or WebKit hangs.
struct BrokenWorker {
    const char* name;
    const char* script;  // "@STARTED@": a pipe the test reads to learn that the worker runs
    const char* expectedMessage;
    // How many workers the test waits for to start, moving the host's clock past the
    // time limit each time: a stopped compile is searched for an entry that chokes it.
    int hangs = 0;
};

// The line a worker writes into a FIFO, read to its end: the worker has closed the FIFO
// before the caller goes on, so a later read never meets this worker's writing end, which
// closes without a word when the worker is stopped.
std::string lineFromFifo(const std::filesystem::path& fifo) {
    std::ifstream in(fifo);
    std::string line;
    std::getline(in, line);
    in.ignore(std::numeric_limits<std::streamsize>::max());
    return line;
}

class BrokenWorkerTest : public ::testing::TestWithParam<BrokenWorker> {};

TEST_P(BrokenWorkerTest, FailsTheReloadWithItsMessageKeepsTheOldFilterAndTheNextReloadCompiles) {
    testing::TempDir dir;
    dir.write("rules", ruleList("ads"));
    const std::map<std::string, ContentBlockerHost::Blocker> blockers{{"com.example.General", {dir / "rules", true}}};
    ContentBlockerHost good(blockers, dir / "store", dir / "states.json");
    ASSERT_EQ(good.reloadContentBlocker("com.example.General"), std::nullopt);
    const auto before = storeContents(dir / "store");

    std::string script = GetParam().script;
    if (const auto at = script.find("@STARTED@"); at != std::string::npos) {
        ASSERT_EQ(::mkfifo((dir / "started").c_str(), 0600), 0);
        script.replace(at, 9, (dir / "started").string());
    }
    dir.write("worker", script);
    ::chmod((dir / "worker").c_str(), 0700);
    const auto clock = std::make_shared<runtime::ManualClock>();
    constexpr auto limit = std::chrono::minutes(10);
    ContentBlockerHost broken(blockers, dir / "store", dir / "states.json", {dir / "worker", 1, limit, clock, {}});
    dir.write("rules", ruleList("trackers"));
    auto reload = std::async(std::launch::async, [&] { return broken.reloadContentBlocker("com.example.General"); });
    for (int i = 0; i < GetParam().hangs; ++i) {
        // The worker runs (its limit was set before it started); time passes the limit.
        ASSERT_EQ(lineFromFifo(dir / "started"), "started");
        clock->advance(limit);
    }
    const auto failure = reload.get();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, ContentBlockerError::loadingInterrupted);
    EXPECT_NE(failure->message.find(GetParam().expectedMessage), std::string::npos) << failure->message;
    EXPECT_EQ(storeContents(dir / "store"), before);
    EXPECT_TRUE(ContentFilterCompiler(dir / "store").contains("com.example.General"));
    EXPECT_FALSE(broken.isCompiledFromRuleFile("com.example.General"));

    const unsigned compiles = good.compileCount();
    ASSERT_EQ(good.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(good.compileCount(), compiles + 1);
    EXPECT_TRUE(good.isCompiledFromRuleFile("com.example.General"));
    EXPECT_NE(storeContents(dir / "store"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Workers, BrokenWorkerTest,
    ::testing::Values(BrokenWorker{"KilledMidCompile", "#!/bin/sh\necho 'webkit 2.0.0'\nkill -KILL $$\n",
                                   "killed by signal 9"},
                      // The whole file, then each of its two entries alone: all hang, so no
                      // entry is to blame and the time limit fails the reload.
                      BrokenWorker{"Hung", "#!/bin/sh\necho started > '@STARTED@'\nexec sleep 3600\n", "time limit", 3},
                      BrokenWorker{"ExitsWithoutAReport", "#!/bin/sh\nexit 0\n", "exited with code 0"},
                      BrokenWorker{"NotAProgram", "", "could not be started"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ContentBlockerHostTest, OfTheCompilesWaitingForAWorkerTheLargestRuleFileGoesFirst) {
    testing::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "started").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "gate").c_str(), 0600), 0);
    // Each compile notes its blocker; the first one holds the only worker until the gate opens.
    dir.write("worker", "#!/bin/sh\necho \"$2\" >> '" + (dir / "order").string() + "'\n" +
                            "if [ \"$2\" = first ]; then echo started > '" + (dir / "started").string() +
                            "'; read line < '" + (dir / "gate").string() + "'; fi\necho 'refused stand-in'\nexit 1\n");
    ::chmod((dir / "worker").c_str(), 0700);
    dir.write("first", ruleList("first"));
    dir.write("small", ruleList("s"));
    dir.write("large", ruleList(std::string(4096, 'l')));
    dir.write("middle", ruleList(std::string(512, 'm')));
    ContentBlockerHost host({{"first", {dir / "first", true}},
                             {"small", {dir / "small", true}},
                             {"large", {dir / "large", true}},
                             {"middle", {dir / "middle", true}}},
                            dir / "store", dir / "states.json", {dir / "worker", 1, std::chrono::minutes(30), nullptr, {}});

    auto first = std::async(std::launch::async, [&] { return host.reloadContentBlocker("first"); });
    {
        std::ifstream started(dir / "started");
        std::string word;
        started >> word;
        ASSERT_EQ(word, "started");
    }
    std::vector<std::future<std::optional<ContentBlockerError>>> queued;
    for (const char* id : {"small", "large", "middle"}) {
        queued.push_back(std::async(std::launch::async, [&host, id] { return host.reloadContentBlocker(id); }));
    }
    testing::eventually([&] { return host.waitingCompiles() == 3; });
    std::ofstream(dir / "gate") << "open\n";

    EXPECT_TRUE(first.get());
    for (auto& reload : queued) EXPECT_TRUE(reload.get());
    EXPECT_EQ(dir.read("order"), "first\nlarge\nmiddle\nsmall\n");
    EXPECT_EQ(host.compileCount(), 4u);
}

TEST(WorkerProcessTest, EnvironmentDefaultsFillOnlyWhatTheEnvironmentLeavesUnset) {
    ASSERT_EQ(::setenv("TESSIVA_TEST_SET", "mine", 1), 0);
    ::unsetenv("TESSIVA_TEST_UNSET");
    runtime::ManualClock clock;
    const auto outcome = runWorkerProcess("/bin/sh", {"-c", "printf '%s %s' \"$TESSIVA_TEST_SET\" \"$TESSIVA_TEST_UNSET\""},
                                          std::chrono::minutes(1), clock,
                                          {"TESSIVA_TEST_SET=default", "TESSIVA_TEST_UNSET=default"});
    ASSERT_TRUE(outcome.succeeded()) << outcome.describe();
    EXPECT_EQ(outcome.output, "mine default");
}

// What is done to a compiled blocker between two reloads of the same rule file.
struct Change {
    const char* name;
    std::function<void(const testing::TempDir&)> apply;
    bool compilesAgain;
};

std::filesystem::path compiledFile(const testing::TempDir& dir) {
    return std::filesystem::directory_iterator(dir / "store")->path();
}

void rewriteRecord(const testing::TempDir& dir, const std::function<void(CompileRecord&)>& change) {
    const auto path = dir / "store.sources/com.example.General";
    auto record = CompileRecord::parse(testing::readFile(path));
    ASSERT_TRUE(record);
    change(*record);
    testing::writeFile(path, record->format());
}

class UnchangedBlockerTest : public ::testing::TestWithParam<Change> {};

TEST_P(UnchangedBlockerTest, CompilesAgainOnlyWhenSomethingChanged) {
    testing::TempDir dir;
    dir.write("rules", ruleList("ads"));
    ContentBlockerHost host({{"com.example.General", {dir / "rules", true}}}, dir / "store", dir / "states.json");
    ASSERT_EQ(host.reloadContentBlocker("com.example.General"), std::nullopt);
    ASSERT_EQ(host.compileCount(), 1u);

    GetParam().apply(dir);
    // A host of the next start, which knows nothing but what is on disk.
    ContentBlockerHost next({{"com.example.General", {dir / "rules", true}}}, dir / "store", dir / "states.json");
    EXPECT_EQ(next.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(next.compileCount(), GetParam().compilesAgain ? 1u : 0u);
    EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.General"));
    EXPECT_TRUE(ContentFilterCompiler(dir / "store").contains("com.example.General"));
}

INSTANTIATE_TEST_SUITE_P(
    Reloads, UnchangedBlockerTest,
    ::testing::Values(
        Change{"Nothing", [](const testing::TempDir&) {}, false},
        Change{"OneByteOfTheRuleFile",
               [](const testing::TempDir& dir) {
                   auto rules = dir.read("rules");
                   rules[rules.find("ads")] = 'b';
                   dir.write("rules", rules);
               },
               true},
        Change{"TheWebKitVersionInTheRecord",
               [](const testing::TempDir& dir) { rewriteRecord(dir, [](CompileRecord& r) { r.webKitVersion = "1.0.0"; }); },
               true},
        Change{"CompiledFileDeleted",
               [](const testing::TempDir& dir) { std::filesystem::remove(compiledFile(dir)); }, true},
        Change{"CompiledFileDamaged",
               [](const testing::TempDir& dir) {
                   const auto path = compiledFile(dir);
                   auto bytes = testing::readFile(path);
                   bytes[bytes.size() / 2] ^= 0x5a;
                   testing::writeFile(path, bytes);
               },
               true},
        Change{"RecordCutShort",
               [](const testing::TempDir& dir) {
                   const auto path = dir / "store.sources/com.example.General";
                   const auto text = testing::readFile(path);
                   testing::writeFile(path, text.substr(0, text.size() - 10));
               },
               true},
        Change{"RecordMissing",
               [](const testing::TempDir& dir) { std::filesystem::remove(dir / "store.sources/com.example.General"); },
               true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::platform

namespace tessiva::platform {
namespace {

// The skip check of a later start compiles nothing for an unchanged blocker and starts
// no worker for compiled bytes WebKit wrote; bytes not known to load (a store kept from
// before their digest was recorded) are looked up once. The worker program or WebKit
// changing costs one question for the version.
TEST(ContentBlockerHostTest, AnUnchangedBlockerOfTheNextStartIsLookedUpOnlyWhenNotKnownToLoad) {
    testing::TempDir dir;
    dir.write("rules", ruleList("ads"));
    const auto calls = dir / "calls";
    const std::string worker = "#!/bin/sh\necho \"$1\" >> '" + calls.string() + "'\nexec '" TESSIVA_BUNDLE_DIR
                               "/bin/tessiva-filter-compiler' \"$@\"\n";
    dir.write("worker", worker);
    ::chmod((dir / "worker").c_str(), 0700);
    const auto host = [&] {
        return std::make_unique<ContentBlockerHost>(
            std::map<std::string, ContentBlockerHost::Blocker>{{"com.example.General", {dir / "rules", true}}},
            dir / "store", dir / "states.json",
            ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), nullptr, {}});
    };
    ASSERT_EQ(host()->reloadContentBlocker("com.example.General"), std::nullopt);
    const auto afterFirst = dir.read("calls");

    auto next = host();
    EXPECT_EQ(next->reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(next->isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(next->compileCount(), 0u);
    EXPECT_EQ(dir.read("calls"), afterFirst);

    std::filesystem::remove(dir / "store.sources/com.example.General.loads");
    auto unknown = host();
    EXPECT_EQ(unknown->reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(unknown->compileCount(), 0u);
    EXPECT_EQ(dir.read("calls"), afterFirst + "--loads\n");
    auto known = host();
    EXPECT_TRUE(known->isCompiledFromRuleFile("com.example.General"));
    EXPECT_EQ(dir.read("calls"), afterFirst + "--loads\n") << "the looked-up bytes are recorded as loading";

    // Another worker program: its version is asked once, and nothing is compiled.
    dir.write("worker", worker + "# replaced\n");
    auto replaced = host();
    EXPECT_EQ(replaced->reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(replaced->compileCount(), 0u);
    EXPECT_EQ(dir.read("calls"), afterFirst + "--loads\n--webkit-version\n");
}

// WebKit names a full disk only "Unspecified error during compile.": the refusal says
// how little room there was, and only when there was little.
TEST(ContentBlockerHostTest, ARefusalOnANearlyFullDiskSaysSo) {
    testing::TempDir dir;
    dir.write("rules", ruleList("ads"));
    dir.write("worker", "#!/bin/sh\necho 'refused Unspecified error during compile.'\nexit 1\n");
    ::chmod((dir / "worker").c_str(), 0700);
    for (const std::uintmax_t free : {std::uintmax_t{4096}, std::uintmax_t{1} << 40}) {
        SCOPED_TRACE(free);
        ContentBlockerHost host({{"com.example.General", {dir / "rules", true}}}, dir / "store", dir / "states.json",
                                {dir / "worker", 1, std::chrono::minutes(30), nullptr,
                                 [free](const std::filesystem::path&) { return std::optional<std::uintmax_t>(free); }});
        const auto failure = host.reloadContentBlocker("com.example.General");
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message.rfind("Unspecified error during compile.", 0), 0u);
        const bool named = failure->message.find("has only 4096 bytes free") != std::string::npos;
        EXPECT_EQ(named, free == 4096) << failure->message;
    }
}

// A compiled filter cut short, and a record rewritten to match its new bytes: the
// record is consistent, but WebKit cannot load the filter. The next start's check must
// not count it as compiled, and its reload must compile it again.
TEST(ContentBlockerHostTest, AForgedButConsistentRecordDoesNotHideAFilterWebKitCannotLoad) {
    HostFixture f;
    f.dir.write("rules-general", kAds);
    f.dir.write("rules-privacy", kTrackers);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    ASSERT_EQ(f.host.reloadContentBlocker("com.example.Privacy"), std::nullopt);

    auto record = CompileRecord::parse(f.dir.read("store.sources/com.example.General"));
    ASSERT_TRUE(record);
    const auto compiled = f.dir / "store" / record->compiledFile;
    std::filesystem::resize_file(compiled, std::filesystem::file_size(compiled) / 2);
    const int fd = ::open(compiled.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    record->compiledDigest = *sha256HexOfDescriptor(fd);
    ::close(fd);
    f.dir.write("store.sources/com.example.General", record->format());
    ASSERT_FALSE(f.webkit.contains("com.example.General"));

    ContentBlockerHost next({{"com.example.General", {f.dir / "rules-general", true}},
                             {"com.example.Privacy", {f.dir / "rules-privacy", true}}},
                            f.dir / "store", f.dir / "blocker-states.json");
    EXPECT_FALSE(next.isCompiledFromRuleFile("com.example.General"));
    EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.Privacy")) << "a whole filter beside it still counts";
    ASSERT_EQ(next.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(next.compileCount(), 1u);
    EXPECT_TRUE(f.webkit.contains("com.example.General"));
    EXPECT_TRUE(next.isCompiledFromRuleFile("com.example.General"));
}

// WebKit drops a hiding entry it cannot parse without a word; a rule file left with no
// entry compiles as the placeholder, still known as compiled from that rule file.
TEST(ContentBlockerHostTest, ARuleFileWhoseEveryEntryWebKitDropsCompilesAsThePlaceholder) {
    testing::TempDir dir;
    constexpr const char* kDropped =
        R"([{"trigger":{"url-filter":".*"},"action":{"type":"css-display-none","selector":"a[href^=http://x]"}}])";
    dir.write("rules", kDropped);
    const std::map<std::string, ContentBlockerHost::Blocker> blockers{{"com.example.General", {dir / "rules", true}}};
    {
        ContentBlockerHost plain(blockers, dir / "plain-store", dir / "states.json");
        const auto refused = plain.reloadContentBlocker("com.example.General");
        ASSERT_TRUE(refused);  // without a placeholder it is WebKit's refusal
        EXPECT_EQ(refused->message, "Empty extension.");
    }
    testing::ScopedLogCapture log;
    ContentBlockerHost host(blockers, dir / "store", dir / "states.json");
    host.useEmptyPlaceholder(R"([{"trigger":{"url-filter":".*","if-domain":["example.invalid"]},)"
                             R"("action":{"type":"ignore-previous-rules"}}])");
    EXPECT_EQ(host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(ContentFilterCompiler(dir / "store").contains("com.example.General"));
    EXPECT_TRUE(host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: WebKit drops every entry of " +
                                                    (dir / "rules").string() +
                                                    " (\"Empty extension.\"); it serves the empty placeholder"));
}

// An entry WebKit refuses (the fixture's quantifier, as a far too long pattern is) is
// found and left out with WebKit's reason; the blocker compiles every other entry, the
// next start finds it current, and the rules it serves to others lack the refused one.
TEST(ContentBlockerHostTest, AnEntryWebKitRefusesIsLeftOutAndTheOthersCompile) {
    HostFixture f;
    const std::string entry = R"({"trigger":{"url-filter":"ads"},"action":{"type":"block"}})";
    const std::string refused = R"({"trigger":{"url-filter":"a{2}"},"action":{"type":"block"}})";
    const std::string trackers = R"({"trigger":{"url-filter":"trackers"},"action":{"type":"block"}})";
    f.dir.write("rules-general", "[" + entry + "," + trackers + "," + refused + "," + entry + "]");
    // Where it came from is asked with the whole entry.
    f.host.nameLeftOutEntries([&](const std::string& asked) -> std::optional<std::string> {
        if (asked == refused) return "the user rule \"/a{2}/\"";
        return std::nullopt;
    });
    testing::ScopedLogCapture log;
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_TRUE(f.webkit.contains("com.example.General"));
    EXPECT_TRUE(log.containsAt(LogLevel::error, "Content blocker com.example.General: WebKit refuses entry 3 of " +
                                                    (f.dir / "rules-general").string() +
                                                    " (\"Invalid or unsupported regular expression.\"): " + refused +
                                                    ", from the user rule \"/a{2}/\"; it is left out and the other "
                                                    "entries are compiled"));
    EXPECT_EQ(f.host.compiledRules("com.example.General"), "[" + entry + "," + trackers + "," + entry + "]");
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.General"));
    EXPECT_FALSE(std::filesystem::exists(f.dir / "store.probe/com.example.General")) << "the search leaves nothing";

    // A blocker whose only entry WebKit refuses serves the placeholder when there is one.
    f.dir.write("rules-privacy", "[" + refused + "]");
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.Privacy")->message, "Invalid or unsupported regular expression.");
    f.host.useEmptyPlaceholder(R"([{"trigger":{"url-filter":".*","if-domain":["example.invalid"]},)"
                               R"("action":{"type":"ignore-previous-rules"}}])");
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.Privacy"), std::nullopt);
    EXPECT_TRUE(f.host.isCompiledFromRuleFile("com.example.Privacy"));

    // Once the rule file changes, what was left out of the one before is forgotten.
    f.dir.write("rules-general", "[" + refused + "," + trackers + "]");
    EXPECT_EQ(f.host.reloadContentBlocker("com.example.General"), std::nullopt);
    EXPECT_EQ(f.host.compiledRules("com.example.General"), "[" + trackers + "]");
}

// An entry WebKit chokes on, for time or for memory, costs its blocker a search, not the
// blocker: each is found in parts compiled in a scratch store, logged by name and left
// out, and the others compile. Workers run in the store's own temporary folder, which
// the next host clears.
TEST(ContentBlockerHostTest, AnEntryAWorkerChokesOnIsFoundAndLeftOutByName) {
    testing::TempDir dir;
    const auto hanging = dir / "hanging";
    ASSERT_EQ(::mkfifo(hanging.c_str(), 0600), 0);
    // The filter compiler, but a rule file holding "hang-here" makes it tell the test and
    // sleep, and one holding "eat-memory" makes it grow by 160 MB a second.
    dir.write("worker", "#!/bin/bash\necho \"$TMPDIR\" > '" + (dir / "tmpdir").string() + "'\n"
                        "if [[ $# -ge 3 && $1 != --* ]]; then\n"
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
    testing::ScopedLogCapture log;
    auto reload = std::async(std::launch::async, [&] { return host.reloadContentBlocker("com.example.General"); });
    // The whole file hangs; then, in parts, the entry that hangs alone.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(lineFromFifo(hanging), "hanging");
        clock->advance(limit);
    }
    EXPECT_EQ(reload.get(), std::nullopt);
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
}

// Which selectors WebKit keeps is asked of a worker once per WebKit version, and only
// for selectors not asked about before.
TEST(ContentBlockerHostTest, WebKitIsAskedAboutEachHidingSelectorOncePerVersion) {
    testing::TempDir dir;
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
TEST(ContentBlockerHostTest, SelectorsNewToTheStoreGoToOneWorker) {
    testing::TempDir dir;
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
TEST(ContentBlockerHostTest, SelectorsNoWorkerAnsweredComeBackUnansweredAndAreAskedAgainLater) {
    testing::TempDir dir;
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

// A worker that runs out of its probe time, far below a compile's, on one selector keeps
// the answers it gave; the selector it hung on is not asked again (that would wait as
// long again) but kept as one WebKit could not be asked about, and the rest go on. The
// next start does not wait for it.
TEST(ContentBlockerHostTest, AProbeWorkerOutOfTimeCostsOneWaitOnceForTheSelectorItHungOn) {
    testing::TempDir dir;
    const auto hanging = dir / "hanging";
    ASSERT_EQ(::mkfifo(hanging.c_str(), 0600), 0);
    // The filter compiler, but on a selector holding "hang" it tells the test and sleeps.
    dir.write("worker", "#!/bin/bash\nreal='" TESSIVA_BUNDLE_DIR "/bin/tessiva-filter-compiler'\n"
                        "[ \"$1\" = --probe-selectors ] || exec \"$real\" \"$@\"\n"
                        "scratch=$2; shift 2; before=()\n"
                        "for s in \"$@\"; do [[ $s == *hang* ]] && break; before+=(\"$s\"); done\n"
                        "\"$real\" --probe-selectors \"$scratch\" \"${before[@]}\"\n"
                        "[ ${#before[@]} -lt $# ] && echo hanging > '" + hanging.string() + "' && exec sleep 600\n"
                        "exit 0\n");
    ::chmod((dir / "worker").c_str(), 0700);
    const auto probeLimit = std::chrono::minutes(1);
    const auto clock = std::make_shared<runtime::ManualClock>();
    const auto host = [&] {
        return std::make_unique<ContentBlockerHost>(
            std::map<std::string, ContentBlockerHost::Blocker>{}, dir / "store", dir / "states.json",
            ContentBlockerHost::Workers{dir / "worker", 1, std::chrono::minutes(30), clock, {}, probeLimit});
    };
    const auto first = host();
    auto probe = std::async(std::launch::async, [&] { return first->probeHidingSelectors({"div.a", "div:hang", "[a=]"}); });
    {
        std::ifstream told(hanging);
        std::string line;
        ASSERT_TRUE(std::getline(told, line));
        clock->advance(probeLimit);
    }
    const auto found = probe.get();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->dropped, std::set<std::string>{"[a=]"});
    EXPECT_EQ(found->unanswered, std::set<std::string>{"div:hang"});
    EXPECT_EQ(first->selectorProbesStarted(), 2u);
    const SelectorProbeCache store(dir / "store.webkit-selectors");
    EXPECT_EQ(store.lookup(found->webKitVersion), (std::map<std::string, bool>{{"div.a", true}, {"[a=]", false}}));
    EXPECT_EQ(store.failures(found->webKitVersion).count("div:hang"), 1u);

    const auto next = host();
    const auto again = next->probeHidingSelectors({"div.a", "div:hang", "[a=]"});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unanswered, std::set<std::string>{"div:hang"});
    EXPECT_EQ(next->selectorProbesStarted(), 0u);
}

// The store of verdicts is bounded: when full, the oldest make room for the new ones.
TEST(SelectorProbeCacheTest, AFullStoreDropsItsOldestVerdicts) {
    testing::TempDir dir;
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
