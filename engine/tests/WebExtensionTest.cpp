/*
 * Takes the container through its whole cycle: building rules into the ".webext" folder, answering
 * lookups, noticing a newer build by its stamp, and rebuilding from the kept rules text when files
 * are missing, damaged or of another schema. Many tests build with one container and look up with
 * a fresh one, so the answer has to come from the files and not from memory. Others keep one
 * reader across a change, to see what it reloads. The damage tests alter one file at a time and
 * check both the repair and the report of filesDamage().
 */
#include <gtest/gtest.h>

#include "engine/EngineMeta.h"
#include "engine/WebExtension.h"
#include "engine/ConverterRuleParser.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

#include <algorithm>
#include <random>

namespace tessiva::engine {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Has a rule for each list in the answer. The repeated ".banner" shows that duplicates are kept,
// and the exception on the last line turns off only CSS, and only below "/clean".
const char* kRules =
    "example.org##.banner\n"
    "example.org#?#div:has(> .ad)\n"
    "example.org#%#//scriptlet('set-constant', 'ads', 'false')\n"
    "example.org#%#window.tracking = false;\n"
    "example.org##.banner\n"
    "@@||example.org/clean^$elemhide\n";

class WebExtensionTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir{"engine-container"};
    std::shared_ptr<ConverterRuleParser> parser = std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15);

    // Each call gives a container that has loaded nothing yet, so a second call stands for a
    // restart of the program.
    std::unique_ptr<WebExtension> container() { return std::make_unique<WebExtension>(dir.path(), parser); }
    fs::path file(const char* name) const { return dir / ".webext" / name; }
    // Reads the file anew at each call, so it shows the latest build on disk even if a container
    // still has an older one loaded.
    EngineMeta meta() const { return EngineMeta::read(file(Schema::ENGINE_META_FILE_NAME), nullptr); }
    Strings folderContent() const {
        Strings names;
        for (const auto& e : fs::directory_iterator(dir / ".webext")) names.push_back(e.path().filename().string());
        // The directory iterator has no fixed order. Comparing the full sorted list also reveals
        // files left over from a build.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WebExtensionTest, NewContainerMakesFolderAndLockOnly) {
    auto c = container();
    EXPECT_TRUE(c->hasFileLock());
    // Before the first build there is no answer at all, which differs from the empty answer that a
    // build without rules gives.
    EXPECT_FALSE(c->lookup("https://example.org/", std::nullopt));
    EXPECT_EQ(folderContent(), Strings{"lock"});
}

TEST_F(WebExtensionTest, LookupSortsMatchingRulesIntoTheAnswer) {
    auto builder = container();
    builder->buildFilterEngine(kRules);
    EXPECT_EQ(folderContent(), (Strings{"digests", "engine.bin", "lock", "meta.bin", "rules.bin", "rules.txt"}));
    EXPECT_EQ(dir.read(".webext/rules.txt"), kRules);

    auto reader = container();
    // A rule for "example.org" covers its subdomains too, here "www".
    auto answer = reader->lookup("https://www.example.org/page", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->css, (Strings{".banner", ".banner"}));
    EXPECT_EQ(answer->extendedCss, Strings{"div:has(> .ad)"});
    EXPECT_EQ(answer->js, Strings{"window.tracking = false;"});
    ASSERT_EQ(answer->scriptlets.size(), 1u);
    EXPECT_EQ(answer->scriptlets[0], (Scriptlet{"set-constant", {"ads", "false"}}));
    EXPECT_EQ(answer->engineTimestamp, meta().timestamp);

    auto clean = reader->lookup("https://example.org/clean/", std::nullopt);
    ASSERT_TRUE(clean);
    // The exception removes plain and extended CSS alike, while the script on the next line stays.
    EXPECT_TRUE(clean->css.empty() && clean->extendedCss.empty());
    EXPECT_EQ(clean->js.size(), 1u);
}

TEST_F(WebExtensionTest, ScriptletWithOtherFlagsOrBadContentIsLeftOut) {
    // The first scriptlet has no name. It is left out of the answer without failing the build or
    // hiding the one after it.
    container()->buildFilterEngine(
        "a.test#%#//scriptlet('')\n"
        "a.test#%#//scriptlet('ok')\n");
    auto answer = container()->lookup("https://a.test/", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->scriptlets, (std::vector<Scriptlet>{{"ok", {}}}));
}

TEST_F(WebExtensionTest, LoadedBuildIsKeptUntilTheStampChanges) {
    container()->buildFilterEngine(kRules);
    auto reader = container();
    ASSERT_TRUE(reader->lookup("https://example.org/", std::nullopt));
    // The files of a loaded build are not opened again while the stamp stays.
    fs::remove(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
    fs::remove(file(Schema::FILTER_RULE_STORAGE_FILE_NAME));
    auto again = reader->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->css.size(), 2u);
}

TEST_F(WebExtensionTest, BuildingDoesNotChangeTheBuildersOwnEngine) {
    auto c = container();
    auto first = c->buildFilterEngine("a.test##.first");
    ASSERT_TRUE(c->lookup("https://a.test/", std::nullopt));
    double loaded = c->engineTimestamp();
    c->buildFilterEngine("a.test##.second-build");
    // A build writes files and returns its own engine, but the container goes on with the one it
    // has loaded. The stamp here is that of the loaded engine.
    EXPECT_EQ(c->engineTimestamp(), loaded);
    // The engine of the first build keeps reading the rules file it was built on.
    EXPECT_EQ(*first->findAll({"https://a.test/", false, false}).at(0)->cosmeticContent, ".first");
    // The lookup sees the newer stamp and loads the second build, so the container's stamp rises
    // only now.
    EXPECT_EQ(c->lookup("https://a.test/", std::nullopt)->css, Strings{".second-build"});
    EXPECT_GT(c->engineTimestamp(), loaded);
}

TEST_F(WebExtensionTest, EmptyTextStillWritesEveryFile) {
    container()->buildFilterEngine("");
    EXPECT_EQ(folderContent(), (Strings{"digests", "engine.bin", "lock", "meta.bin", "rules.bin", "rules.txt"}));
    EXPECT_EQ(meta().schemaVersion, Schema::VERSION);
    auto answer = container()->lookup("https://a.test/", std::nullopt);
    ASSERT_TRUE(answer);
    // The stamp is taken from the answer itself, so this compares only the four lists.
    EXPECT_EQ(*answer, (WebExtension::Configuration{{}, {}, {}, {}, answer->engineTimestamp}));
}

// Fails with a plain standard exception, so that the test can see it come out as the container's
// own error type with the message kept.
class ThrowingParser final : public AdvancedRuleParser {
public:
    std::vector<ParsedRule> parseRules(const std::vector<std::string>&) const override {
        throw std::runtime_error("parser failed");
    }
    std::optional<Scriptlet> parseScriptlet(std::string_view) const override { return std::nullopt; }
    double safariVersion() const override { return 15; }
};

TEST_F(WebExtensionTest, FailedBuildKeepsThePreviousBuildWhole) {
    container()->buildFilterEngine(kRules);
    // The contents are kept as they were, because a failed build must leave the same bytes and not
    // just files that can be read.
    std::string rulesBin = dir.read(".webext/rules.bin");
    std::string engineBin = dir.read(".webext/engine.bin");
    double stamp = meta().timestamp;

    WebExtension failing(dir.path(), std::make_shared<ThrowingParser>());
    try {
        failing.buildFilterEngine("a.test##.new");
        FAIL();
    } catch (const WebExtensionError& e) {
        EXPECT_EQ(e.kind(), WebExtensionError::Kind::buildEngineFailed);
        EXPECT_STREQ(e.what(), "parser failed");
    }
    EXPECT_EQ(dir.read(".webext/rules.bin"), rulesBin);
    EXPECT_EQ(dir.read(".webext/engine.bin"), engineBin);
    EXPECT_EQ(dir.read(".webext/rules.txt"), kRules);
    EXPECT_EQ(meta().timestamp, stamp);
    // The same list as after a good build, so the failed one leaves no temporary file behind.
    EXPECT_EQ(folderContent(), (Strings{"digests", "engine.bin", "lock", "meta.bin", "rules.bin", "rules.txt"}));
}

TEST_F(WebExtensionTest, OverlongRuleIsSkippedAndTheBuildGoesOn) {
    WebExtension::BuildReport report;
    // The second selector is far too long for a rule record. The rule is counted as skipped, the
    // one before it is stored, and rulesCount covers only what was stored.
    container()->buildFilterEngine("a.test##.kept\na.test##." + std::string(70000, 'x') + "\n", &report);
    EXPECT_EQ(report.rulesCount, 1u);
    EXPECT_EQ(report.skippedTooLong, 1u);
    EXPECT_EQ(container()->lookup("https://a.test/", std::nullopt)->css, Strings{".kept"});
}

TEST_F(WebExtensionTest, OtherSchemaIsRebuiltFromTheKeptText) {
    container()->buildFilterEngine(kRules);
    // The files are whole and the stamp is kept; only the schema number says that they belong to
    // another format.
    EngineMeta::write({meta().timestamp, 0}, file(Schema::ENGINE_META_FILE_NAME), nullptr);
    auto reader = container();
    auto answer = reader->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->css.size(), 2u);
    EXPECT_EQ(meta().schemaVersion, Schema::VERSION);
    // The answer must carry the stamp of the rebuild, not the one found at first.
    EXPECT_EQ(answer->engineTimestamp, meta().timestamp);
    EXPECT_FALSE(fs::exists(file(Schema::MIGRATION_MARKER_FILE_NAME)));
}

TEST_F(WebExtensionTest, StaleMigrationMarkerUnderTheLockIsCleared) {
    container()->buildFilterEngine(kRules);
    EngineMeta::write({meta().timestamp, 2}, file(Schema::ENGINE_META_FILE_NAME), nullptr);
    // Looks like the marker of a migration that never ended. As no process holds the lock, the
    // marker must not keep the reader from rebuilding.
    dir.write(".webext/migration", "");
    auto answer = container()->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->css.size(), 2u);
    EXPECT_FALSE(fs::exists(file(Schema::MIGRATION_MARKER_FILE_NAME)));
}

TEST_F(WebExtensionTest, OtherSchemaWithoutKeptTextAnswersNone) {
    container()->buildFilterEngine(kRules);
    EngineMeta::write({meta().timestamp, 0}, file(Schema::ENGINE_META_FILE_NAME), nullptr);
    fs::remove(file(Schema::RULES_FILE_NAME));
    // With no text to rebuild from, the reader gives no answer rather than use files of another
    // schema. The attempt must also take its marker away again.
    EXPECT_FALSE(container()->lookup("https://example.org/", std::nullopt));
    EXPECT_FALSE(fs::exists(file(Schema::MIGRATION_MARKER_FILE_NAME)));
}

TEST_F(WebExtensionTest, MissingIndexIsRebuiltFromTheKeptText) {
    container()->buildFilterEngine(kRules);
    // The stamp and schema still look right, so the reader learns of the loss only when it loads
    // the index.
    fs::remove(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME));
    auto answer = container()->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->css.size(), 2u);
    EXPECT_TRUE(fs::exists(file(Schema::FILTER_ENGINE_INDEX_FILE_NAME)));
}

TEST_F(WebExtensionTest, StampNotAfterZeroIsRefusedAndRebuilt) {
    container()->buildFilterEngine(kRules);
    // A valid stamp lies above zero, so both the limit itself and a value below it are tried with
    // the right schema.
    for (double stamp : {0.0, -5.0}) {
        EngineMeta::write({stamp, Schema::VERSION}, file(Schema::ENGINE_META_FILE_NAME), nullptr);
        EXPECT_TRUE(container()->lookup("https://example.org/", std::nullopt)) << stamp;
        EXPECT_GT(meta().timestamp, 0) << stamp;
    }
}

// Twelve random bytes in meta.bin read as some stamp and schema: the start check must
// see that no build wrote them, and the next build must not stay ahead of their stamp.
TEST_F(WebExtensionTest, AMetaNoBuildWroteIsDamage) {
    container()->buildFilterEngine(kRules);
    const double built = meta().timestamp;
    // In turn a stamp far too large, a real stamp with an odd schema, and a stamp that is above
    // zero but tiny. The last one passes a mere check for a positive number.
    const EngineMeta forged[] = {{1e300, Schema::VERSION}, {built, 1234567}, {1e-300, Schema::VERSION}};
    for (const auto& m : forged) {
        SCOPED_TRACE(m.timestamp);
        EngineMeta::write(m, file(Schema::ENGINE_META_FILE_NAME), nullptr);
        const auto damage = container()->filesDamage();
        ASSERT_TRUE(damage);
        // Searching backwards from position 0 can match only at the start, so the message has to
        // begin with the file's name.
        EXPECT_EQ(damage->rfind("meta.bin ", 0), 0u) << *damage;
        container()->buildFilterEngine(kRules);
        EXPECT_EQ(container()->filesDamage(), std::nullopt);
        // A build that only stepped past the stamp it found would still be near 1e300 after the
        // first round.
        EXPECT_LT(meta().timestamp, 1e11);
    }
}

TEST_F(WebExtensionTest, UnreadableMetaIsRebuiltAndTheReaderKeepsAnswering) {
    container()->buildFilterEngine(kRules);
    auto reader = container();
    ASSERT_TRUE(reader->lookup("https://example.org/", std::nullopt));
    // Five bytes are too few for the twelve of a stamp and schema. The reader has loaded a build
    // already and must still answer.
    dir.write(".webext/meta.bin", "short");
    EXPECT_TRUE(reader->lookup("https://example.org/", std::nullopt));
    EXPECT_EQ(meta().schemaVersion, Schema::VERSION);
}

TEST_F(WebExtensionTest, ARebuildThatFailsIsNotRetriedUntilTheNextBuild) {
    container()->buildFilterEngine(kRules);
    fs::remove(file(Schema::RULES_FILE_NAME));
    // With the rules text gone and the index cut to four bytes, the build can be neither loaded
    // nor made again.
    dir.write(".webext/engine.bin", "FILT");
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    auto reader = container();
    EXPECT_FALSE(reader->lookup("https://example.org/", std::nullopt));
    EXPECT_FALSE(reader->lookup("https://example.org/", std::nullopt));
    const auto texts = logs.texts();
    // Two lookups may log only one refusal, so the reader has to remember that this build failed
    // instead of trying it at each page.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find("refused") != std::string::npos; }),
              1);
    // The new build brings a new stamp, which lets the same reader try again.
    container()->buildFilterEngine(kRules);
    EXPECT_TRUE(reader->lookup("https://example.org/", std::nullopt));
}

// Each engine file damaged the ways a crash, a full disk or a stray write leave it.
struct Damage {
    const char* file;
    const char* how;  // "emptied", "halved", "randomised", "flipped" (one bit) or "lastFlipped"
};

// The second base adds the parameter to a fixture that already exists, so the helpers of
// WebExtensionTest stay available.
class DamagedEngineFile : public WebExtensionTest, public ::testing::WithParamInterface<Damage> {
protected:
    void damage(const Damage& d) {
        const std::string name = std::string(".webext/") + d.file;
        std::string bytes = dir.read(name);
        if (std::string(d.how) == "emptied") {
            bytes.clear();
        } else if (std::string(d.how) == "flipped") {
            // The size stays the same, so only a check of the content can notice it. This and
            // "lastFlipped" need a file that is not empty.
            bytes[bytes.size() / 2] ^= 0x01;
        } else if (std::string(d.how) == "lastFlipped") {
            // Reaches the very end of the file, which a check that stops short would miss.
            bytes.back() ^= 0x01;
        } else if (std::string(d.how) == "halved") {
            bytes.resize(bytes.size() / 2);
        } else {
            // The fixed seed gives the same bytes in each run, and the size of the file is kept.
            std::mt19937 random(7);
            for (char& c : bytes) c = static_cast<char>(random());
        }
        dir.write(name, bytes);
    }
};

TEST_P(DamagedEngineFile, IsRefusedAndRebuiltFromTheRulesText) {
    container()->buildFilterEngine(kRules);
    // The answer of the whole build is the measure for the repaired one. The stamps are not
    // compared, since a rebuild has its own.
    const auto whole = container()->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(whole);
    damage(GetParam());
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    // A fresh start, as the next start of the program or of another reader.
    const auto answer = container()->lookup("https://example.org/", std::nullopt);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->css, whole->css);
    EXPECT_EQ(answer->extendedCss, whole->extendedCss);
    EXPECT_EQ(answer->js, whole->js);
    EXPECT_EQ(answer->scriptlets, whole->scriptlets);
    EXPECT_EQ(meta().schemaVersion, Schema::VERSION);
    // A damaged stamp may read as another schema's build, which is rebuilt as well.
    if (std::string(GetParam().file) != "meta.bin" || std::string(GetParam().how) != "randomised") {
        EXPECT_TRUE(logs.contains("refused")) << GetParam().file << " " << GetParam().how;
        EXPECT_TRUE(logs.contains("rebuilt"));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedEngineFile,
                         ::testing::Values(Damage{"engine.bin", "emptied"}, Damage{"engine.bin", "halved"},
                                           Damage{"engine.bin", "randomised"}, Damage{"rules.bin", "emptied"},
                                           Damage{"rules.bin", "halved"}, Damage{"rules.bin", "randomised"},
                                           Damage{"rules.bin", "flipped"}, Damage{"engine.bin", "flipped"},
                                           Damage{"rules.bin", "lastFlipped"}, Damage{"engine.bin", "lastFlipped"},
                                           Damage{"meta.bin", "emptied"}, Damage{"meta.bin", "halved"},
                                           Damage{"meta.bin", "randomised"}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.file) + "_" + info.param.how;
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "engine.bin" with "halved" becomes "engine_bin_halved".
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The rules text is what every repair starts from: damaged, it is found and never
// rebuilt from, so the engine's rules come from the filter rules again.
class DamagedRulesText : public DamagedEngineFile {};

TEST_P(DamagedRulesText, IsFoundAndNeverRebuiltFrom) {
    container()->buildFilterEngine(kRules);
    // A fresh build reports no damage, so what is found below comes from the change made next.
    EXPECT_EQ(container()->filesDamage(), std::nullopt);
    damage(GetParam());
    auto reader = container();
    // The engine files themselves still answer.
    EXPECT_TRUE(reader->lookup("https://example.org/", std::nullopt));
    // The lookup above succeeds without noticing the text, so the check of the files has to report
    // it.
    ASSERT_TRUE(reader->filesDamage());
    EXPECT_NE(reader->filesDamage()->find("rules.txt does not match"), std::string::npos) << *reader->filesDamage();

    // With the index damaged too there is nothing to answer from until a new build.
    dir.write(".webext/engine.bin", "FILT");
    tessiva::testing::ScopedLogCapture logs(LogLevel::info);
    // The index is refused, and the text that could replace it fails its own check, so the
    // container is left without an engine.
    EXPECT_FALSE(container()->hasEngine());
    EXPECT_TRUE(logs.contains("not rebuilt from"));
    // Starts from the caller's rules and writes the text, the index and the digests again, which
    // ends the damage.
    container()->buildFilterEngine(kRules);
    EXPECT_EQ(container()->filesDamage(), std::nullopt);
    EXPECT_TRUE(container()->lookup("https://example.org/", std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(Text, DamagedRulesText,
                         ::testing::Values(Damage{"rules.txt", "halved"}, Damage{"rules.txt", "flipped"},
                                           Damage{"rules.txt", "emptied"}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(WebExtensionTest, ABuildWithoutItsDigestsIsDamaged) {
    container()->buildFilterEngine(kRules);
    // The other files are still good, but without the digests nothing shows that they belong
    // together, so the build counts as damaged.
    fs::remove(file(Schema::DIGESTS_FILE_NAME));
    ASSERT_TRUE(container()->filesDamage());
    EXPECT_NE(container()->filesDamage()->find("digests"), std::string::npos);
    EXPECT_EQ(WebExtension(dir.path() / "empty", parser).filesDamage(), std::nullopt);  // no build yet
}

struct PartyCase {
    const char* page;
    // Empty when the caller names no top page, which the container must take as the page itself
    // being the top one.
    std::optional<const char*> top;
    bool subdocument;
    bool thirdParty;
};

class RequestFlags : public WebExtensionTest, public ::testing::WithParamInterface<PartyCase> {};

// Exception rules that switch CSS off only in third-party frames and scripts only in
// first-party frames reveal the two flags of the request.
TEST_P(RequestFlags, SubdocumentAndThirdPartyFromTheTwoHosts) {
    // The first exception needs a third-party frame and the second a first-party frame. For a page
    // that is no frame neither applies, so in those rows the party is not observed and both lists
    // stay filled.
    container()->buildFilterEngine(
        "##.css\n"
        "#%#js()\n"
        "@@||*$elemhide,subdocument,third-party\n"
        "@@||*$jsinject,subdocument,~third-party\n");
    const auto& c = GetParam();
    std::optional<std::string_view> top;
    if (c.top) top = *c.top;
    auto answer = container()->lookup(c.page, top);
    ASSERT_TRUE(answer);
    bool cssOff = answer->css.empty();
    bool jsOff = answer->js.empty();
    EXPECT_EQ(cssOff, c.subdocument && c.thirdParty) << c.page;
    EXPECT_EQ(jsOff, c.subdocument && !c.thirdParty) << c.page;
}

// The first pair shares "example.co.uk" and is first-party. "about:blank" has no host, so the page
// is not taken as a frame. "co.uk" and "org.uk" are bare suffixes without a registrable domain,
// and two missing domains count as the same party; in the last row only one is missing, which
// makes it third-party.
INSTANTIATE_TEST_SUITE_P(Cases, RequestFlags,
                         ::testing::Values(PartyCase{"https://a.example.co.uk/", "https://b.example.co.uk/", true, false},
                                           PartyCase{"https://ads.test/", "https://example.org/", true, true},
                                           PartyCase{"https://a.test/", "about:blank", false, false},
                                           PartyCase{"https://a.test/", std::nullopt, false, false},
                                           PartyCase{"https://co.uk/", "https://org.uk/", true, false},
                                           PartyCase{"https://a.test/", "https://co.uk/", true, true}));

TEST_F(WebExtensionTest, PageWithoutHostMatchesNothing) {
    container()->buildFilterEngine("##.css\n");
    // The rule has no domain and would match any page with a host. A build exists, so the answer
    // is present but empty.
    auto answer = container()->lookup("file:///x.html", "https://a.test/");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->css.empty());
}

TEST_F(WebExtensionTest, SharedInstancePerGroupAndVersion) {
    // Maps the group to the test's folder and finds none for "group.missing", which leads to the
    // error checked at the end.
    auto locator = [&](const std::string& group) -> std::optional<fs::path> {
        if (group == "group.missing") return std::nullopt;
        return dir.path();
    };
    auto a = WebExtension::shared("group.tessiva", parser, locator);
    // Brings another parser object with the same Safari version and still gets the first instance;
    // the next call differs in version and gets its own, though the group and folder are the same.
    auto b = WebExtension::shared("group.tessiva", std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari15), locator);
    auto c = WebExtension::shared("group.tessiva", std::make_shared<ConverterRuleParser>(converter::SafariVersion::Case::safari16_4), locator);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    try {
        WebExtension::shared("group.missing", parser, locator);
        FAIL();
    } catch (const WebExtensionError& e) {
        EXPECT_EQ(e.kind(), WebExtensionError::Kind::containerURLNotFound);
    }
}

TEST_F(WebExtensionTest, UncreatableFolderIsReported) {
    // A plain file stands where the container's folder should be, so ".webext" cannot be created
    // beneath it.
    dir.write("plain-file", "");
    try {
        WebExtension(dir / "plain-file", parser);
        FAIL();
    } catch (const WebExtensionError& e) {
        EXPECT_EQ(e.kind(), WebExtensionError::Kind::containerURLCreationFailed);
    }
}

}  // namespace
}  // namespace tessiva::engine
