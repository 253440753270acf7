// The per-blocker conversion with the real rule converter, saving into a real
// converted-filters folder; the engine build is observed through a fake.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "app/pipeline/conversion/SafariConverter.h"
#include "app/storage/folders/FileStorage.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using Kind = BlockerConversionError::Kind;
using Lines = std::vector<std::string>;

// Stands in for the engine builder and keeps the text of each build, so a test can tell how often
// the engine was built and from which rules.
class RecordingBuilder final : public AdvancedRulesBuilder {
public:
    void buildFilterEngine(const std::string& rules) override {
        std::lock_guard guard(mutex);
        builds.push_back(rules);
        // The text is recorded before the throw, so a failed build still shows up in builds.
        if (failWith) throw std::runtime_error(*failWith);
    }
    // Taken while a build is recorded. The tests read builds without it, which relies on convert()
    // having drained the run first.
    std::mutex mutex;
    std::vector<std::string> builds;
    // While set, a build throws std::runtime_error with this text; while empty, builds succeed.
    std::optional<std::string> failWith;
};

// Journals the state events of a run in the order they arrive, as "start:" or "end:" plus the
// blocker's raw value. A full run over seven blockers leaves 14 entries. The journal is not
// cleared between runs of one test.
class RecordingDelegate final : public ConversionStateDelegate {
public:
    runtime::Task<void> onStartConversion(SafariBlockerType type) override {
        add("start:" + std::string(rawValue(type)));
        co_return;
    }
    runtime::Task<void> onEndConversion(SafariConversionResult result) override {
        add("end:" + std::string(rawValue(result.blockerType)));
        co_return;
    }
    void add(std::string e) {
        std::lock_guard guard(mutex);
        events.push_back(std::move(e));
    }
    // Returns a copy made under the lock, so a caller can search it with iterators while a running
    // conversion still appends to the original.
    std::vector<std::string> snapshot() {
        std::lock_guard guard(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// The real converter, counting the lines it is given.
class CountingConverter final : public FiltersConverter {
public:
    explicit CountingConverter(std::shared_ptr<FiltersConverter> inner) : inner_(std::move(inner)) {}
    converter::ConversionResult convert(const std::vector<std::string>& rules, const RunProgress& progress) override {
        // Counted before the real converter runs, so a call that throws is counted too.
        linesConverted += rules.size();
        ++conversions;
        return inner_->convert(rules, progress);
    }
    // Atomic because the counters are raised without a lock and conversions may run on pool
    // threads.
    std::atomic<size_t> conversions{0};
    std::atomic<size_t> linesConverted{0};

private:
    std::shared_ptr<FiltersConverter> inner_;
};

// A storage that refuses to save one blocker's file.
class RefusingStorage final : public SafariFiltersStorage {
public:
    explicit RefusingStorage(std::shared_ptr<SafariFiltersStorage> inner, SafariBlockerType refused)
        : inner_(std::move(inner)), refused_(refused) {}
    std::vector<std::filesystem::path> storedRulesFiles() override { return inner_->storedRulesFiles(); }
    bool allRulesFilesExist() override { return inner_->allRulesFilesExist(); }
    bool saveRules(std::string_view data, SafariBlockerType type) override {
        // For the refused blocker the && stops before the inner storage is called, so nothing is
        // written; other blockers get the inner storage's own answer.
        return type != refused_ && inner_->saveRules(data, type);
    }
    void resetStorage() override { inner_->resetStorage(); }
    // Passed on for the refused blocker as well: only its saving fails, so its earlier file can
    // still be brought back.
    bool restorePreviousRules(SafariBlockerType type) override { return inner_->restorePreviousRules(type); }

private:
    std::shared_ptr<SafariFiltersStorage> inner_;
    SafariBlockerType refused_;
};

// Reads the stream to its end; each element is checked against the delegate's journal
// as it arrives.
struct Drained {
    std::vector<SafariConversionResult> results;
    // Starts true and is and-ed with each check, so one result that arrives ahead of its "end:"
    // event turns it false for good. With no results or no delegate it stays true and proves
    // nothing.
    bool endNotifiedFirst = true;
};

// The stream and the delegate are taken by value: the coroutine frame then owns them while it is
// suspended.
runtime::Task<Drained> drain(runtime::AsyncStream<SafariConversionResult> stream,
                             std::shared_ptr<RecordingDelegate> delegate) {
    Drained drained;
    for (;;) {
        auto element = co_await stream.next();
        // An empty element is the end of the stream, not an error; failures arrive as ordinary
        // results.
        if (!element) break;
        if (delegate) {
            const auto events = delegate->snapshot();
            // Must match the text that RecordingDelegate::onEndConversion writes, or
            // endNotifiedFirst turns false for a correct run.
            const std::string end = "end:" + std::string(rawValue(element->blockerType));
            drained.endNotifiedFirst &= std::find(events.begin(), events.end(), end) != events.end();
        }
        drained.results.push_back(std::move(*element));
    }
    co_return drained;
}

class SafariConverterTest : public ::testing::Test {
protected:
    // Without an argument the fixture's real storage is used. The counter, the builder and the
    // delegate are shared by all converters made in one test, so their records add up over several
    // runs.
    std::shared_ptr<SafariConverterImpl> makeConverter(std::shared_ptr<SafariFiltersStorage> s = nullptr) {
        auto converter = std::make_shared<SafariConverterImpl>(counting, s ? s : storage, builder,
                                                               GroupingIds{-1, -1, 0}, delegate);
        return converter;
    }

    // Runs one whole conversion and blocks until its stream has ended. Calling it twice in a test
    // gives two converters over the same folder, so the files of the first run are the previous
    // files of the second.
    Drained convert(std::vector<flm::ActiveFilterInfo> filters, std::shared_ptr<RunProgress> progress = nullptr,
                    std::shared_ptr<SafariFiltersStorage> s = nullptr) {
        if (!progress) progress = std::make_shared<RunProgress>(4);
        // Held in a local so that the converter outlives the draining below.
        auto converter = makeConverter(std::move(s));
        auto stream = converter->convertRulesAndSave(std::move(filters), true, progress);
        return runtime::blockOn(runtime::poolExecutor(), drain(stream, delegate));
    }

    // std::get throws std::bad_variant_access when the result holds an error, so a test that
    // expects success fails here instead of reading wrong counts. errorKind() is the counterpart
    // and throws on a success.
    static const ConversionInfo& info(const SafariConversionResult& r) { return std::get<ConversionInfo>(r.conversionInfo); }
    static Kind errorKind(const SafariConversionResult& r) {
        return std::get<BlockerConversionError>(r.conversionInfo).kind;
    }

    // How many log lines hold `text`.
    size_t linesNaming(const std::string& text) const {
        size_t count = 0;
        // The comparison adds 0 or 1, so a line that holds the text twice still counts once.
        for (const auto& line : logs.texts()) count += line.find(text) != std::string::npos;
        return count;
    }

    // Declared first, so the capture is in place before the other members are built and is
    // destroyed after them.
    tessiva::testing::ScopedLogCapture logs{LogLevel::debug};
    // The storage below is built on this path, so the folder must be declared before it; members
    // are destroyed in reverse order.
    tessiva::testing::TempDir dir{"safari-converter"};
    std::shared_ptr<FiltersStorageImpl> files = std::make_shared<FiltersStorageImpl>(
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(dir.path())));
    std::shared_ptr<SafariFiltersStorageImpl> storage = std::make_shared<SafariFiltersStorageImpl>(files);
    std::shared_ptr<RecordingBuilder> builder = std::make_shared<RecordingBuilder>();
    // The real converter does the work, set to Safari 16.4; the wrapper adds the counts. The
    // expected rule and error counts in these tests therefore come from real conversion.
    std::shared_ptr<CountingConverter> counting = std::make_shared<CountingConverter>(
        std::make_shared<FiltersConverterImpl>(std::make_shared<converter::ContentBlockerConverter>(),
                                               converter::SafariVersion(converter::SafariVersion::Case::safari16_4)));
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SafariConverterTest, EveryBlockerGetsAFileAndAdvancedComesLast) {
    const auto drained = convert({{2, 1, {"||ads.example^", "example.org#%#//scriptlet('set-constant', 'a', '1')"}, true},
                                  {3, 2, {"||tracker.example^"}, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    EXPECT_EQ(drained.results.back().blockerType, SafariBlockerType::advanced);
    std::set<SafariBlockerType> seen;
    // Leaves out the last result. With the size fixed at 7 above, six distinct types among the
    // first six mean that no blocker came twice; their order is left open.
    for (size_t i = 0; i + 1 < drained.results.size(); ++i) seen.insert(drained.results[i].blockerType);
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_FALSE(seen.count(SafariBlockerType::advanced));
    EXPECT_TRUE(drained.endNotifiedFirst);
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        EXPECT_TRUE(std::filesystem::exists(storage->ruleFile(type))) << rawValue(type);
    }
    // The file is JSON holding a regular expression: the dot of the domain is escaped with a
    // backslash, and JSON doubles that backslash. The text looked for is thus ads\\.example, with
    // two backslashes.
    EXPECT_NE(testing::readFile(storage->ruleFile(SafariBlockerType::general)).find("ads\\\\.example"),
              std::string::npos);

    const auto& advanced = info(drained.results.back());
    // Two lines from the first list and one from the second make 3. The scriptlet is the one
    // advanced rule, which leaves 2 for Safari, as the log line below repeats.
    EXPECT_EQ(advanced.sourceRulesCount, 3);
    EXPECT_EQ(advanced.advancedRulesCount, 1);
    EXPECT_EQ(advanced.advancedRulesText, "example.org#%#//scriptlet('set-constant', 'a', '1')");
    ASSERT_EQ(builder->builds.size(), 1u);
    EXPECT_EQ(builder->builds[0], *advanced.advancedRulesText);
    EXPECT_TRUE(logs.contains("[Safari] conversion end: source=3, safari=2, advanced=1, discarded=0, errors=0"));
}

TEST_F(SafariConverterTest, WithNothingActiveEveryBlockerIsWrittenEmptyAndTheEngineBuiltFromNothing) {
    const auto drained = convert({});
    ASSERT_EQ(drained.results.size(), 7u);
    for (const auto& result : drained.results) {
        // An assertion, because info() would throw on a failed result.
        ASSERT_TRUE(result.succeeded()) << rawValue(result.blockerType);
        EXPECT_EQ(info(result).sourceRulesCount, 0);
    }
    EXPECT_EQ(info(drained.results.back()).advancedRulesText, "");
    // The engine is built once from an empty text; the build is not skipped.
    EXPECT_EQ(builder->builds, Lines{""});
    // WebKit refuses an empty list: the file holds the rule that does nothing.
    EXPECT_EQ(testing::readFile(storage->ruleFile(SafariBlockerType::custom)),
              converter::ConversionResult::EMPTY_RESULT_JSON);
}

// The user rules reach every blocker; blockers given the same lines (those without a
// list) share one conversion, each still with its own file, result and state events.
TEST_F(SafariConverterTest, UserRulesReachAllSixBlockersAndTheSameLinesAreConvertedOnce) {
    const Lines user = {"||user.example^", "||user2.example^", "/a[ab][ab][ab]$/"};
    auto drained = convert({{-1, -1, user, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(info(drained.results[i]).sourceRulesCount, 3);
    // Counts are added per blocker even when the conversion was shared: 6 blockers times 3 user
    // rules is 18, although the converter saw the three lines once.
    EXPECT_EQ(info(drained.results.back()).sourceRulesCount, 18);
    EXPECT_EQ(info(drained.results.back()).safariRulesCount, 18);
    EXPECT_EQ(counting->conversions.load(), 1u);
    const auto custom = testing::readFile(storage->ruleFile(SafariBlockerType::custom));
    for (auto type : allSafariBlockerTypes())
        if (type != SafariBlockerType::advanced) EXPECT_EQ(testing::readFile(storage->ruleFile(type)), custom) << rawValue(type);
    EXPECT_TRUE(drained.endNotifiedFirst);
    // Seven starts and seven ends: sharing a conversion drops no events.
    EXPECT_EQ(delegate->snapshot().size(), 14u);

    // A list in one blocker: that blocker apart, the five others once.
    counting->conversions = 0;
    // The second run uses the same counting converter, so without the reset its numbers would be
    // added to those of the first.
    counting->linesConverted = 0;
    drained = convert({{-1, -1, user, true}, {2, 1, {"||ads.example^"}, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    EXPECT_EQ(counting->conversions.load(), 2u);
    // Five blockers share one conversion of the 3 user rules; the general blocker has those 3 plus
    // the list's rule, 4 lines in a conversion of its own. That makes 2 conversions and 7 lines.
    EXPECT_EQ(counting->linesConverted.load(), 3u + 4u);
    EXPECT_NE(testing::readFile(storage->ruleFile(SafariBlockerType::general)).find("ads"), std::string::npos);
    EXPECT_EQ(testing::readFile(storage->ruleFile(SafariBlockerType::privacy)).find("ads"), std::string::npos);
}

// A user rule goes to all six blockers, and each refuses a bad one: the run names it
// once, with the reason; a list's refused rule is counted, not named. The advanced
// result's count, stored and logged, adds the six blockers' counts.
TEST_F(SafariConverterTest, ARefusedUserRuleIsNamedOncePerRunAndCountedPerBlocker) {
    const auto drained = convert({{-1, -1, {"||user.example^", "example.org##.a||.b", "##div:foo"}, true},
                                  {2, 1, {"||ads.example^", "example.org##div:not(.a,,.b)"}, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    // Two of the three user rules are refused in each blocker. The general blocker also has the
    // list's refused rule, hence 3 there and 2 elsewhere.
    EXPECT_EQ(info(drained.results[0]).errorsCount, drained.results[0].blockerType == SafariBlockerType::general ? 3 : 2);
    EXPECT_EQ(info(drained.results.back()).errorsCount, 3 + 5 * 2);
    EXPECT_TRUE(logs.contains("errors=13"));
    EXPECT_EQ(linesNaming("[Safari] user rule not converted: example.org##.a||.b (The column combinator || is not "
                    "supported in a selector)"),
              1u);
    EXPECT_EQ(linesNaming("[Safari] user rule not converted: ##div:foo (Unsupported pseudo-class :foo)"), 1u);
    // The list's bad rule must not be reported as the user's, though it is in the error count.
    EXPECT_EQ(linesNaming("[Safari] user rule not converted: example.org##div:not"), 0u);
}

// A rule WebKit could not compile in time (its automaton doubles with each of 20
// character classes, past the bound) is named once per run, whether the user or a list wrote it: it
// would have held every blocker. The list's other refused rules stay counted only.
TEST_F(SafariConverterTest, ARuleTooCostlyForWebKitIsNamedWhetherTheUserOrAListWroteIt) {
    std::string classes;
    // Twenty classes that double the states give 2^20, about a million, far beyond the 65536 in
    // the message. The three classes of the rule in the shared conversion test give about 8, and
    // that rule converts.
    for (int i = 0; i < 20; ++i) classes += "[ab]";
    const std::string user = "/a" + classes + "$/";
    const std::string listed = "/b" + classes + "/$third-party";
    const auto drained = convert({{-1, -1, {"||user.example^", user}, true},
                                  {2, 1, {"||ads.example^", listed, "example.org##div:not(.a,,.b)"}, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    const std::string reason =
        " (URL pattern too complex: WebKit's automaton for it would pass 65536 states)";
    EXPECT_EQ(linesNaming("[Safari] user rule not converted: " + user + reason), 1u);
    EXPECT_EQ(linesNaming("[Safari] list rule not converted: " + listed + reason), 1u);
    // Searched without "user" or "list" in front, so neither wording may name this rule.
    EXPECT_EQ(linesNaming("rule not converted: example.org##div:not"), 0u);
}

// A domain no host can have, beside good ones, is left out: the rule works for the
// others, the run counts no error, and names the rule once however many blockers had it.
TEST_F(SafariConverterTest, AMalformedDomainLeftOutIsNamedOncePerRun) {
    const std::string scriptlet = "cloudwish.xyz,gradehgplus.com,arabshentai.com>>##+js(set, uas, [])";
    // The user's rule has one good domain, a.example, and two bad ones: one with ">>" in it and an
    // excluded one with a space. It goes to six blockers, yet the log must name it once.
    const auto drained = convert({{-1, -1, {"a.example,b>>.example,~c d.example##.ad"}, true}, {2, 1, {scriptlet}, true}});
    ASSERT_EQ(drained.results.size(), 7u);
    EXPECT_EQ(info(drained.results.back()).errorsCount, 0);
    // The scriptlet survives the loss of its third domain and is still counted as an advanced
    // rule.
    EXPECT_EQ(info(drained.results.back()).advancedRulesCount, 1);
    // The log gives the rule as written, then the domains left out; an excluded one keeps its "~".
    EXPECT_EQ(linesNaming("[Safari] malformed domain left out of rule: a.example,b>>.example,~c d.example##.ad "
                    "(b>>.example, ~c d.example)"),
              1u);
    EXPECT_EQ(linesNaming("[Safari] malformed domain left out of rule: " + scriptlet + " (arabshentai.com>>)"), 1u);
}

TEST_F(SafariConverterTest, AnAdvancedRuleOfTwoBlockersIsBuiltOnce) {
    const std::string scriptlet = "example.org#%#//scriptlet('set-constant', 'a', '1')";
    const auto drained = convert({{2, 1, {scriptlet, "example.org#$#body { color: red }"}, true},
                                  {3, 2, {scriptlet}, true}});
    // The count adds up what the blockers set apart, 2 + 1 = 3, repeats included. The text below
    // has two lines, since the repeated scriptlet is kept once, at its first place.
    EXPECT_EQ(info(drained.results.back()).advancedRulesCount, 3);
    EXPECT_EQ(info(drained.results.back()).advancedRulesText, scriptlet + "\nexample.org#$#body { color: red }");
}

TEST_F(SafariConverterTest, TheStateDelegateHearsEveryStartAndEnd) {
    convert({{2, 1, {"||ads.example^"}, true}});
    const auto events = delegate->snapshot();
    for (auto type : allSafariBlockerTypes()) {
        const std::string name(rawValue(type));
        const auto start = std::find(events.begin(), events.end(), "start:" + name);
        const auto end = std::find(events.begin(), events.end(), "end:" + name);
        // Both events must be found before their positions are compared; a missing start would
        // otherwise compare as the end of the journal.
        ASSERT_NE(start, events.end()) << name;
        ASSERT_NE(end, events.end()) << name;
        EXPECT_LT(start, end) << name;
    }
    EXPECT_EQ(events.size(), 14u);
    // The engine is built from what every blocker set apart: it starts after they all ended.
    EXPECT_EQ(events[12], "start:advanced");
}

TEST_F(SafariConverterTest, ACancelledRunSavesNothingAndBuildsNoEngine) {
    auto progress = std::make_shared<RunProgress>(4);
    // Cancelled before the conversion is asked for, so the whole run sees it.
    progress->cancel();
    const auto drained = convert({{2, 1, {"||ads.example^"}, true}}, progress);
    ASSERT_EQ(drained.results.size(), 7u);
    // A cancelled run still delivers seven results, the advanced one included, so a reader of the
    // stream is not left waiting.
    for (const auto& result : drained.results) EXPECT_EQ(errorKind(result), Kind::cancelled);
    EXPECT_EQ(drained.results.back().blockerType, SafariBlockerType::advanced);
    EXPECT_TRUE(builder->builds.empty());
    EXPECT_TRUE(storage->storedRulesFiles().empty());
    // A newer run took over: nothing failed.
    EXPECT_TRUE(logs.contains("Can't convert rules for general: cancelled"));
    // The message is logged, but below error level.
    EXPECT_FALSE(logs.containsAt(LogLevel::error, "Can't convert rules"));
}

TEST_F(SafariConverterTest, AFileThatCannotBeSavedKeepsThePreviousFileAndThePreviousEngine) {
    convert({{2, 1, {"||first.example^", "example.org##.first"}, true}, {3, 2, {"||t.example^"}, true}});
    ASSERT_EQ(builder->builds.size(), 1u);
    const auto general = storage->ruleFile(SafariBlockerType::general);
    // Read before the storage is reset, to compare with what is on disk after the failed run.
    const std::string previous = testing::readFile(general);

    // The next run, on a disk that refuses the general blocker's new file.
    storage->resetStorage();
    // Wraps the same real storage, so the paths stay the same and the kept file can be checked
    // through storage.
    auto refusing = std::make_shared<RefusingStorage>(storage, SafariBlockerType::general);
    const auto drained = convert({{2, 1, {"||second.example^", "example.org##.second"}, true},
                                  {3, 2, {"||t.example^"}, true}},
                                 nullptr, refusing);
    const auto failed = std::find_if(drained.results.begin(), drained.results.end(),
                                     [](const auto& r) { return r.blockerType == SafariBlockerType::general; });
    ASSERT_NE(failed, drained.results.end());
    EXPECT_EQ(errorKind(*failed), Kind::cantSave);
    EXPECT_TRUE(logs.containsAt(LogLevel::error, "Can't convert rules for general: cantSave(the previous rule file is kept)"));
    EXPECT_EQ(testing::readFile(general), previous);
    for (auto type : allSafariBlockerTypes()) {
        if (type == SafariBlockerType::advanced) continue;
        // The general blocker is included: its file exists because the previous one was kept.
        EXPECT_TRUE(std::filesystem::exists(storage->ruleFile(type))) << rawValue(type);  // the rest was saved
    }

    // No engine from a partial set of advanced rules: the one built before stays.
    EXPECT_EQ(builder->builds.size(), 1u);
    // One failed blocker fails the advanced result too, although the builder itself was not called
    // again.
    EXPECT_EQ(errorKind(drained.results.back()), Kind::cantBuildAdvancedRules);
    EXPECT_TRUE(logs.contains("not built, the previous engine is kept: general failed"));
}

TEST_F(SafariConverterTest, AFailedEngineBuildIsTheAdvancedResult) {
    // The text of the exception has to come back inside the parentheses of the logged error.
    builder->failWith = "disk full";
    const auto drained = convert({{2, 1, {"||ads.example^"}, true}});
    EXPECT_EQ(errorKind(drained.results.back()), Kind::cantBuildAdvancedRules);
    EXPECT_TRUE(logs.contains("[Safari] conversion failed: cantBuildAdvancedRules(disk full)"));
}

TEST_F(SafariConverterTest, ASavedFileReplacesTheOldOneWhole) {
    convert({{2, 1, {"||first.example^"}, true}});
    const auto path = storage->ruleFile(SafariBlockerType::general);
    // Opened before the second run, so the descriptor stays bound to the first file. A rename
    // gives the path a new file and leaves the open one alone; rewriting in place would change
    // what is read below.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    convert({{2, 1, {"||second.example^"}, true}});
    // A reader holding the old file still reads it whole: the new one came by rename.
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // Also guards the cast below: read returns -1 on failure, which would become a huge length.
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buffer, static_cast<size_t>(n)).find("first"), std::string::npos);
    EXPECT_NE(testing::readFile(path).find("second"), std::string::npos);
    size_t leftovers = 0;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        // A temporary file left beside the rule file would mean that a save did not finish with
        // its rename.
        leftovers += entry.path().filename().string().find(".tmp") != std::string::npos;
    }
    EXPECT_EQ(leftovers, 0u);
}

}  // namespace
}  // namespace tessiva::app
