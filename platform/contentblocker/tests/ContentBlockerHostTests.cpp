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
#include "platform/contentblocker/CompileRecord.h"
#include "platform/contentblocker/WorkerProcess.h"
#include "platform/contentfilter/ContentFilterCompiler.h"
#include "shared/codesign/CodeSignature.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"
#include "platform/contentblocker/tests/WorkerStandIns.h"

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

}  // namespace
}  // namespace tessiva::platform
