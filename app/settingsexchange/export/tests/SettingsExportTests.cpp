/*
 * Runs the exporter over a fake filter source and test preference stores, then unpacks the archive
 * and compares its JSON with what each kind of filter should carry. Other tests cover a
 * preferences-only archive, a taken destination and a cancel midway, checking that nothing is left
 * behind. The last calls moveArchiveToDestination() directly. Each fixture test fills the shared
 * fake first and then builds its exporter from the fixture's stores.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/settingsexchange/export/SettingsExport.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "shared/archive/SystemUtil.h"
#include "shared/files/FileUtils.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

// Answers from plain members that a test fills in before it runs the export.
class FakeExportApi final : public SettingsExportApiService {
public:
    std::vector<FilterMetaDTO> filters;
    std::map<int64_t, std::vector<FilterRuleDTO>> rules;
    std::shared_ptr<Progress> cancelDuring;  // cancelled when the rules are asked for
    runtime::Task<std::vector<FilterMetaDTO>> filtersForExport() override { co_return filters; }
    runtime::Task<std::vector<FilterRuleDTO>> rulesForExport(int64_t id) override {
        // Cancels while the exporter is waiting for a filter's rules, which puts the cancel inside
        // its loop.
        if (cancelDuring) cancelDuring->cancel();
        // operator[] inserts an empty list for an unknown id, so a filter without prepared rules
        // reads as having none.
        co_return rules[id];
    }
    // Makes the record with id 0 the user rules, provided it isn't marked custom.
    int64_t userRulesId() override { return 0; }
};

// A file that can't be opened reads as empty text, so a missing item shows up as a failed
// comparison or parse.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets even the fields an export should drop, so one that slips through is visible in the output.
FilterMetaDTO fullMeta(int64_t id, bool custom) {
    FilterMetaDTO m;
    m.filterId = id;
    m.groupId = 1;
    m.timeUpdated = 1700000000;
    m.name = "Name";
    m.summary = "About";
    m.version = "1.0";
    m.displayNumber = 2;
    m.url = "https://lists.example/f.txt";
    m.expires = 86400;
    m.isCustom = custom;
    m.homepage = "https://lists.example/";
    m.languages = std::vector<std::string>{"en"};
    m.tags = std::vector<int64_t>{3};
    m.isTrusted = true;
    m.isEnabled = true;
    m.isInstalled = true;
    return m;
}

class SettingsExportTest : public ::testing::Test {
protected:
    // The values are picked to tell the merge rules apart: quitOption differs between the stores,
    // LaunchOnStartup needs its first letter lowered, and firstRun must not be exported.
    SettingsExportTest() {
        stores.defaults->setPersistentDomain({{"quitOption", int64_t(1)}, {"LaunchOnStartup", true}, {"firstRun", false}},
                                             kMainBundleIdentifier);
        stores.group->set("protectionEnabled", false);
        stores.group->set("quitOption", int64_t(2));
    }
    // The exporter shares the fixture's stores and api, so changes made to them after this call
    // still reach it.
    SettingsExport exporter() {
        SettingsExportEnvironment env{stores.defaults, kMainBundleIdentifier, stores.group,
                                      [this] { return FileManagerExt::createBuildFolder(); }};
        return SettingsExport(api, env);
    }
    // Uses one fixed folder, so a second archive unpacked in the same test would mix with the
    // first.
    fs::path unpack(const fs::path& archive) {
        const fs::path out = dir.path() / "unpacked";
        fs::create_directories(out);
        EXPECT_TRUE(SystemUtil::uncompress(archive, out));
        return out;
    }
    Stores stores;
    tessiva::testing::TempDir dir{"export"};
    std::shared_ptr<FakeExportApi> api = std::make_shared<FakeExportApi>();
};

TEST_F(SettingsExportTest, ArchiveHoldsFramedItemsPerKindOfFilter) {
    // One of each kind: 1000 is custom, 0 is the user rules and 2 is neither.
    api->filters = {fullMeta(1000, true), fullMeta(0, false), fullMeta(2, false)};
    api->rules[1000] = {{"||custom^", true}};
    api->rules[0] = {{"||user^", false}, {"@@||ok^", true}};
    const fs::path destination = dir.path() / "my.tessivasettings";
    auto exp = exporter();
    const auto result = run(exp.exportTo(destination, nullptr));
    ASSERT_TRUE(std::holds_alternative<fs::path>(result));

    const auto listing = SystemUtil::cliUtilText("/usr/bin/zipinfo", {"-1", destination.string()}, std::nullopt, true);
    std::vector<std::string> entries;
    std::istringstream lines(listing.second.value_or(""));
    for (std::string line; std::getline(lines, line);) entries.push_back(line);
    // Sorted so that the comparison doesn't depend on the order in which the archive stores its
    // entries.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"blockingFilters/", "blockingFilters/0.json",
                                                 "blockingFilters/1000.json", "blockingFilters/2.json",
                                                 "preferences.json"}));

    const fs::path root = unpack(destination);
    const std::string prefs = readText(root / "preferences.json");
    // rfind() with position 0 can match only at the start, which makes this a prefix check.
    EXPECT_EQ(prefs.rfind("{\n\"manifest\": {\n", 0), 0u);
    EXPECT_NE(prefs.find("},\n\"payload\": {\n"), std::string::npos);
    // The payload's closing brace, a newline and the frame's closing brace.
    EXPECT_EQ(prefs.substr(prefs.size() - 3), "}\n}");
    const Json p = Json::parse(prefs);
    // Own domain wins over the group; first letters lowered; only the eleven keys.
    EXPECT_EQ(p["payload"], Json::parse(R"({"protectionEnabled":false,"launchOnStartup":true,"quitOption":1})"));

    const std::string customText = readText(root / "blockingFilters/1000.json");
    // The raw text is searched because parsing removes the escapes; the parsed value further down
    // has plain slashes again.
    EXPECT_NE(customText.find("https:\\/\\/lists.example\\/f.txt"), std::string::npos);
    const Json custom = Json::parse(customText)["payload"];
    EXPECT_FALSE(custom.contains("installed"));
    EXPECT_FALSE(custom.contains("tags"));
    EXPECT_EQ(custom["subscriptionUrl"], "https://lists.example/f.txt");
    EXPECT_EQ(custom["rules"], Json::parse(R"([{"ruleText":"||custom^","enabled":true}])"));

    const Json user = Json::parse(readText(root / "blockingFilters/0.json"));
    // Unlike a custom filter, the user rules keep their installed state; both lose the tags.
    EXPECT_EQ(user["payload"]["installed"], true);
    EXPECT_FALSE(user["payload"].contains("tags"));
    EXPECT_EQ(user["payload"]["rules"].size(), 2u);

    const Json plain = Json::parse(readText(root / "blockingFilters/2.json"));
    // Comparing the whole payload makes any extra field fail. The rules appear as an empty array
    // although none were read for this filter.
    EXPECT_EQ(plain["payload"], Json::parse(R"({"filterId":2,"enabled":true,"langs":["en"],"rules":[],"installed":true})"));
    // One manifest for all filter items.
    EXPECT_EQ(plain["manifest"]["timestamp"], user["manifest"]["timestamp"]);
    EXPECT_EQ(plain["manifest"]["settingsType"], "blockingFilters");
    EXPECT_EQ(plain["manifest"]["appVersion"], "3.0");
}

TEST_F(SettingsExportTest, NoFiltersAndNoGroupSuiteGivePreferencesOnly) {
    // With the domain gone the exporter takes its warning branch and merges an empty dictionary.
    stores.group->removePersistentDomain(kGroupSuiteName);
    tessiva::testing::ScopedLogCapture log;
    auto exp = exporter();
    const fs::path destination = dir.path() / "prefs.tessivasettings";
    ASSERT_TRUE(std::holds_alternative<fs::path>(run(exp.exportTo(destination, nullptr))));
    EXPECT_TRUE(log.contains("Shared defaults does not exists. Proceeding with app level defs only"));
    const fs::path root = unpack(destination);
    EXPECT_FALSE(fs::exists(root / "blockingFilters"));
    // protectionEnabled was set only in the group store, so it disappears together with it.
    EXPECT_EQ(Json::parse(readText(root / "preferences.json"))["payload"],
              Json::parse(R"({"launchOnStartup":true,"quitOption":1})"));
}

TEST_F(SettingsExportTest, FailuresLeaveNoArchiveAndNoBuildFolder) {
    const fs::path existing = dir.path() / "taken.tessivasettings";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // export looks.
    std::ofstream(existing) << "mine";
    // The export builds in the temporary folder: a private one, so archives that tests
    // running beside this one build there are not counted.
    const fs::path tmp = dir.path() / "tmp";
    fs::create_directories(tmp);
    const char* previousTmpdir = std::getenv("TMPDIR");
    // Copied because setenv() may invalidate the pointer that getenv() returned.
    const std::string restoreTmpdir = previousTmpdir ? previousTmpdir : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // A destructor restores the variable even when an ASSERT returns early. An unset variable is
    // unset again rather than left empty.
    struct RestoreTmpdir {
        const std::string& value;
        bool had;
        ~RestoreTmpdir() { had ? ::setenv("TMPDIR", value.c_str(), 1) : ::unsetenv("TMPDIR"); }
    } restore{restoreTmpdir, previousTmpdir != nullptr};
    auto countArchives = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(tmp))
            if (e.path().extension() == ".tessivasettings") ++n;
        return n;
    };
    // Taken after TMPDIR points at the private folder, so both later counts look at the same
    // place.
    const size_t before = countArchives();
    tessiva::testing::ScopedLogCapture log;
    auto exp = exporter();
    const auto taken = run(exp.exportTo(existing, nullptr));
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(taken));
    // The refused export must leave the earlier content untouched.
    EXPECT_EQ(readText(existing), "mine");
    EXPECT_EQ(countArchives(), before);

    // Cancelled between filters: canceled, nothing at the destination.
    api->filters = {fullMeta(1000, true), fullMeta(1001, true)};
    auto parent = std::make_shared<Progress>(1);
    // The cancel falls while the rules of 1000 are read. save() then sees it and throws before
    // creating 1000.json, and 1001 is never asked for.
    api->cancelDuring = parent;
    const fs::path destination = dir.path() / "cancelled.tessivasettings";
    const auto cancelled = run(exp.exportTo(destination, parent));
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(cancelled));
    // Only the expected type is caught; any other exception leaves the test body and is reported
    // by GoogleTest as a failure.
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(cancelled));
    } catch (const ExchangeSettingsModelError& e) {
        EXPECT_EQ(e.kind(), ExchangeSettingsModelError::Case::canceled);
    }
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_EQ(countArchives(), before);
    // work() logs this line after its cleanup step, which shows that the failing runs got that
    // far.
    EXPECT_TRUE(log.contains("Temp folder removed: "));
}

TEST(MoveArchive, CopiesAcrossFileSystemsWithoutReplacing) {
    // /dev/shm is another file system than the temporary folder on most machines; the
    // move works either way and never leaves the source behind.
    tessiva::testing::TempDir here{"move-src"};
    const fs::path archive = here.path() / "a.zip";
    std::ofstream(archive) << "zip";
    const fs::path target = fs::exists("/dev/shm") ? fs::path("/dev/shm") : here.path();
    // The process id keeps test runs going on side by side from using the same name in a shared
    // folder.
    const fs::path destination = target / ("move-test-" + std::to_string(::getpid()) + ".tessivasettings");
    moveArchiveToDestination(archive, destination);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(readText(destination), "zip");
    // Creates the source again, as the first move deleted it. The destination is now taken, so the
    // second move must throw, still delete the source and keep "zip" in place.
    std::ofstream(archive) << "second";
    EXPECT_THROW(moveArchiveToDestination(archive, destination), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(archive));
    EXPECT_EQ(readText(destination), "zip");
    // The destination may lie outside the temporary folder, so it is removed by hand.
    fs::remove(destination);
}

}  // namespace
}  // namespace tessiva::app
