/*
 * Runs the older product's data through the two ways it enters the app. The prefetch tests write
 * an export file, let the importer convert it into ordinary exchange items, and in some cases
 * import those items. The migration tests write the older product's configuration under a
 * temporary home and run the migration service on it. Both work on fake stores and a fake
 * supervisor, whose recorded calls show the order of changes and whether they were committed or
 * rolled back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "app/settingsexchange/legacy/LegacyMigrationService.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;

// Each item of a conversion in short: kind, then the filter id and flag or the payload.
std::vector<std::string> summary(const std::vector<ExchangeSettingsContainer>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) {
        if (i.payload.dto) {
            // An item with a dto must also have meta, which is read here unchecked.
            const auto& m = *i.payload.dto->meta;
            // An unset flag prints as "off" too. The rule count appears only when rules are
            // present, so "filter 0 on 0 rules" has an empty list and "filter 10 on" has none.
            out.push_back(fmt::format("filter {} {}{}", m.filterId, m.isEnabled.value_or(false) ? "on" : "off",
                                      i.payload.dto->rules ? fmt::format(" {} rules", i.payload.dto->rules->size())
                                                           : std::string()));
        } else {
            out.push_back(std::string(rawValue(i.manifest.settingsType)) + " " + i.payload.values.dump());
        }
        // Checked here so that every conversion going through summary is held to the legacy
        // version marks.
        EXPECT_EQ(i.manifest.version, "legacy");
        EXPECT_EQ(i.manifest.appVersion, "1.x");
    }
    return out;
}

class LegacyPrefetchTest : public ::testing::Test, protected ImportFixture {
protected:
    std::vector<std::string> convert(const std::string& json) {
        const fs::path file = dir.path() / "export.json";
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // prefetch opens the file.
        std::ofstream(file) << json;
        return summary(run(importer()->prefetch(file)));
    }
    tessiva::testing::TempDir dir{"legacy"};
};

TEST_F(LegacyPrefetchTest, ConversionOrder) {
    struct Case {
        const char* json;
        std::vector<std::string> items;
    };
    // Group 7 is no legacy group in the result: it turns into languageSpecific, true in the second
    // case and false in the third, where it is missing. In the third case filter 10 comes first,
    // from allow-acceptable-ads, and its entry in enabled-filters adds no second item, while the
    // doubled 2 stays doubled. The two user rules and one allowlist domain add up to the 3 rules
    // of filter 0. Preferences come last, and launch-at-login gives no item.
    const Case cases[] = {
        {R"({"protocol-version": "1", "general-settings": {"allow-acceptable-ads": true, "launch-at-login": true}})",
         {"filter 10 on"}},
        {R"({"protocol-version": "1", "filters": {"enabled-groups": [7, 1]}})",
         {R"(legacyGroups {"enabledLegacyGroups":[1]})", "filter 0 on 0 rules",
          R"(preferences {"languageSpecific":true})"}},
        {R"({"protocol-version": "1", "general-settings": {"allow-acceptable-ads": true, "show-tray-icon": false},
             "filters": {"enabled-filters": [10, 2, 2], "enabled-groups": [1],
                         "custom-filters": [{"filterId": 5, "customUrl": "https://c.example/l.txt",
                                             "enabled": true, "title": "C", "trusted": false}],
                         "user-filter": {"rules": "||a^\n||b^"}, "allowlist": {"domains": ["x.org"]}}})",
         {"filter 10 on", R"(legacyGroups {"enabledLegacyGroups":[1]})", "filter 2 on", "filter 2 on",
          "filter 5 off", "filter 0 on 3 rules", R"(preferences {"languageSpecific":false,"showInMenuBar":false})"}},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.json), c.items) << c.json;
    // protocol-version is missing, and the decoder's refusal reaches the caller of prefetch
    // unchanged in type.
    EXPECT_THROW(convert(R"({"filters": {}})"), std::invalid_argument);
}

// A file of the older product that is not JSON fails with the parser's reason; neither
// the error nor any log line carries what the file holds.
TEST_F(LegacyPrefetchTest, InvalidJsonFailsWithoutItsContent) {
    // Has to exist before the conversion to catch what is logged while it fails.
    tessiva::testing::ScopedLogCapture log;
    try {
        // The input ends inside the rule's string, so the rule is the last text the parser read.
        convert(R"({"protocol-version": "1", "filters": {"user-filter": {"rules": "||private-rule.example^)");
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("isn't valid JSON: syntax error"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("private-rule"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(log.contains("private-rule"));
}

TEST_F(LegacyPrefetchTest, ImportedAtOnceWithoutConsent) {
    const fs::path file = dir.path() / "export.json";
    std::ofstream(file) << R"({"protocol-version": "1", "filters": {"enabled-filters": [18], "enabled-groups": [0, 4],
        "custom-filters": [{"filterId": 5, "customUrl": "https://c.example/l.txt", "enabled": true, "title": "C",
                            "trusted": true}]}})";
    stores.defaults->setPersistentDomain({{"firstRun", false}}, kMainBundleIdentifier);
    // One importer serves prefetch, importItems and stopImport here, unlike convert, which makes a
    // new one for each file.
    auto file_ = importer();
    const auto items = run(file_->prefetch(file));
    auto progress = std::make_shared<Progress>(100);
    run(file_->importItems(items, ImportMode::full, {18}, progress));
    file_->stopImport(*progress, nullptr);
    // Carried in "dto", the annoyance filter is no consent case.
    EXPECT_TRUE(stores.settings->userConsent().empty());
    // The commit has to be the last call, so the installation checked below belongs to the same
    // transaction.
    EXPECT_EQ(supervisor->calls.back(), "commit");
    // Fetched by the import itself, and installed from what came.
    EXPECT_EQ(supervisor->calls[3], "installCustomFilter(https://c.example/l.txt, 1 rules)");
}

// The older product's export names its custom lists by address only: one naming a local
// file in any spelling, another scheme or this computer is left out by name, as an
// archive's is, and nothing is read or fetched from it.
TEST_F(LegacyPrefetchTest, ListsThatMayNotBeReadAreLeftOutByName) {
    // The order matters: the first five name local files and are reported as "read", the last
    // three are addresses reported as "fetched". The check at the end tells them apart by index.
    const std::vector<std::string> refused = {"file:///etc/passwd", "FILE:///etc/passwd", "file://localhost/etc/passwd",
                                              "/etc/passwd", "../../etc/passwd", "ftp://ftp.example.org/l.txt",
                                              "data:text/plain,||d^", "http://127.0.0.1:8080/l.txt"};
    std::string custom;
    // Gives the lists ids 100 to 107 and titles L0 to L7, so that each left-out item can be
    // matched to its address. Doubled braces are how fmt writes a literal brace.
    for (std::size_t i = 0; i < refused.size(); ++i)
        custom += fmt::format(R"({}{{"filterId": {}, "customUrl": "{}", "enabled": true, "title": "L{}", "trusted": true}})",
                              i ? ", " : "", 100 + i, refused[i], i);
    const fs::path file = dir.path() / "export.json";
    std::ofstream(file) << R"({"protocol-version": "1", "filters": {"enabled-groups": [0], "custom-filters": [)" << custom
                        << "]}}";
    stores.defaults->setPersistentDomain({{"firstRun", false}}, kMainBundleIdentifier);
    auto importer_ = importer();
    importer_->setCustomListSource(nullptr);  // the user picked no local list
    const auto items = run(importer_->prefetch(file));
    auto progress = std::make_shared<Progress>(100);
    run(importer_->importItems(items, ImportMode::full, {}, progress));
    importer_->stopImport(*progress, nullptr);

    // Leaving out every custom list does not fail the import; the rest is still committed.
    EXPECT_EQ(supervisor->calls.back(), "commit");
    for (const auto& call : supervisor->calls) EXPECT_FALSE(call.starts_with("installCustomFilter")) << call;
    const auto leftOut = importer_->leftOutItems();
    // Stops the test on a wrong count, since the loop below indexes leftOut by the positions in
    // refused.
    ASSERT_EQ(leftOut.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i) {
        // Only the start of each message is compared, up to and including the address as the file
        // spelled it.
        EXPECT_TRUE(leftOut[i].starts_with("custom filter \"L" + std::to_string(i) +
                                           "\": names a custom filter list that may not be " +
                                           (i < 5 ? "read: " : "fetched: ") + refused[i]))
            << leftOut[i];
    }
}

class MigrationTest : public ::testing::Test {
protected:
    // Each call builds a new service over the same stores, marks and supervisor, so calling it
    // again stands for the next start of the app.
    Legacy::MigrationServiceImpl service() {
        Legacy::MigrationServiceImpl::Services s;
        s.appSettings = stores.service;
        s.sharedSettings = std::make_shared<SharedSettingsStorageImpl>(stores.group);
        s.filtersSupervisor = supervisor;
        s.appMetadata = marks;
        s.mapper = std::make_shared<Legacy::Mapper>(std::make_shared<AllowBlockListRuleBuilderImpl>());
        s.keychain = std::make_shared<Keychain>(stores.items);
        // Captures the fixture, so the service must not outlive it. It leads the service to the
        // temporary home instead of the user's own.
        s.realHome = [this] { return home.path(); };
        return Legacy::MigrationServiceImpl(std::move(s));
    }
    void writeConfig(const std::string& text) {
        // The path comes from the function the legacy code itself provides, so the test does not
        // repeat the layout of the home folder.
        const auto file = Legacy::configurationFile(home.path());
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    Stores stores;
    tessiva::testing::TempDir home{"legacy-home"};
    std::shared_ptr<FakeSupervisor> supervisor = std::make_shared<FakeSupervisor>();
    // Has to stay declared after stores: members are initialized in declaration order and this one
    // takes stores.defaults.
    std::shared_ptr<UserDefaultsLegacyMigrationMarks> marks =
        std::make_shared<UserDefaultsLegacyMigrationMarks>(stores.defaults);
};

TEST_F(MigrationTest, Outcomes) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool refuseBegin;
        std::optional<bool> result;  // none: fails
        bool wasMigrated;
        std::vector<std::string> calls;
        bool removalFails = false;
        // Refused whole after the file was read: nothing is marked and the next start
        // tries again (with the step that failed working then).
        bool triedAgain = false;
    };
    // A missing file gives false without opening a transaction. An unreadable file or a refused
    // transaction fails but still counts as migrated, so it is not tried again. A refused begin
    // has nothing to undo and gets no rollback. An empty object is a valid configuration: it
    // clears the filters, saves no rules and turns filter 0 on. In the two-line case one of the
    // two user rules is dropped, hence "1 rules".
    const Case cases[] = {
        {"no file", std::nullopt, false, false, false, {}},
        {"unreadable", "not json", false, std::nullopt, true, {"begin", "rollback"}},
        {"transaction refused", "{}", true, std::nullopt, true, {"begin"}},
        {"empty object", "{}", false, true, true,
         {"begin", "removeFilters()", "saveUserRules(0 rules)", "setFilters([0], true)", "commit"}},
        // A rule no path may store is left out alone; the rest is migrated.
        {"a user rule of two lines", R"({"filter_0": ["||a.example^", "||b.example^\r\n||c.example^"]})", false,
         true, true, {"begin", "removeFilters()", "saveUserRules(1 rules)", "setFilters([0], true)", "commit"}},
        // A step that fails half-way puts the whole database back.
        {"a failing step", "{}", false, std::nullopt, false, {"begin", "removeFilters()", "rollback"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The marks object is shared by all cases, so clearing the domains is what lets each case
        // begin as if no migration had been attempted.
        stores.defaults->setPersistentDomain({}, kMainBundleIdentifier);
        stores.group->setPersistentDomain({}, kGroupSuiteName);
        // Removes the configuration an earlier case wrote, so that only a case with its own file
        // finds one.
        fs::remove_all(home.path() / "Library");
        if (c.file) writeConfig(*c.file);
        supervisor->calls.clear();
        supervisor->refuseBegin = c.refuseBegin;
        // The supervisor is shared as well, so a hook left from an earlier case has to be cleared.
        supervisor->onRemoveFilters = nullptr;
        if (c.removalFails) supervisor->onRemoveFilters = [] { throw std::runtime_error("the database is busy"); };
        // Gives the database something to lose; without it, a missing rollback could go unnoticed
        // in the comparison with before.
        supervisor->addFilter(1, 1, true);
        const FilterState before = supervisor->state;
        std::optional<bool> result;
        try {
            // A throw leaves result empty, which is how the table writes a failure; false means
            // there was nothing to migrate.
            result = run(service().tryMigrate());
        } catch (...) {
        }
        EXPECT_EQ(result, c.result);
        // An attempt is marked even when it failed, except where the next start is to try again.
        EXPECT_EQ(marks->didAttemptLegacyMigration(), !c.triedAgain);
        EXPECT_EQ(marks->wasMigratedFromLegacyApp(), c.wasMigrated);
        EXPECT_EQ(supervisor->calls, c.calls);
        if (!result || !*result) EXPECT_EQ(supervisor->state, before);
        if (result && *result) {
            // These are the values an empty configuration leads to. languageSpecific stays unset,
            // because no group state said anything about it.
            EXPECT_TRUE(stores.group->boolForKey("protectionEnabled"));
            EXPECT_TRUE(stores.group->boolForKey("advancedRules"));
            EXPECT_FALSE(stores.group->boolForKey("launchOnStartup"));
            EXPECT_FALSE(stores.defaults->object("languageSpecific"));
        }
        if (c.triedAgain) {
            // The cause of the failure is removed but the file and stores are kept, so the second
            // run differs from the first in this alone.
            supervisor->onRemoveFilters = nullptr;
            supervisor->calls.clear();
            std::optional<bool> again;
            try {
                again = run(service().tryMigrate());
            } catch (...) {
            }
            // Must stop the test here, since front() on an empty list is undefined.
            ASSERT_FALSE(supervisor->calls.empty()) << "the next start reads the file again";
            EXPECT_EQ(supervisor->calls.front(), "begin");
            // The failing step works now, so it is taken over.
            EXPECT_EQ(again, c.removalFails ? std::optional<bool>(true) : std::nullopt);
            EXPECT_EQ(marks->wasMigratedFromLegacyApp(), c.removalFails);
            // This case has just read the file a second time, so the check below that a second
            // start reads nothing does not apply.
            continue;
        }
        // A second start reads nothing.
        tessiva::testing::ScopedLogCapture log;
        // False here means skipped, and the log line tells which of the two marks caused it.
        EXPECT_FALSE(run(service().tryMigrate()));
        EXPECT_TRUE(log.contains(c.wasMigrated ? "Legacy migration already performed" : "Legacy migration already attempted"));
    }
}

TEST_F(MigrationTest, TakesTheConfigurationOver) {
    // Covers one example of each kind of setting at once: group and filter states as nested JSON,
    // one complete custom list and one without an address, user rules, and plain switches.
    writeConfig(R"({"client-id": "cid", "groups-state": "{\"3\": {\"enabled\": false}, \"7\": {\"enabled\": true}}",
        "filters-state": "{\"14\": {\"enabled\": true}, \"3\": {\"enabled\": true}}",
        "custom_filters": "[{\"filterId\": 1001, \"customUrl\": \"https://c.example/l.txt\", \"name\": \"C\"}, {\"filterId\": 1002, \"name\": \"no url\"}]",
        "filter_1001": ["||c^"], "filter_0": ["||u^"], "userrules-enabled": false, "allowlist-enabled": false,
        "brakvel-disabled": true, "show-tray-icon": false, "allow-acceptable-ads": true})");
    // Gives group 3 a filter in the database, so that switching the group off has something to act
    // on.
    supervisor->addFilter(3, 3, false);
    supervisor->failInstalls = false;
    tessiva::testing::ScopedLogCapture log;
    EXPECT_TRUE(run(service().tryMigrate()));
    // Filter 14 is on, so 18 to 22 are enabled in its place and 14 is disabled. Filter 3 is first
    // enabled by its own state and later disabled because group 3 is off, so the group step must
    // come after the filter step. Filter 0 goes off because both the user rules and the allowlist
    // are off, and filter 10 comes from allow-acceptable-ads. Everything lies between begin and
    // commit.
    EXPECT_EQ(supervisor->calls,
              (std::vector<std::string>{"begin", "removeFilters()", "setFilters([3, 18, 19, 20, 21, 22], true)",
                                        "setFilters([14], false)", "installCustomFilter(https://c.example/l.txt, 1 rules)",
                                        "saveUserRules(1 rules)", "setFilters([0], false)", "setFilters([3], false)",
                                        "setFilters([10], true)", "commit"}));
    // A custom list without an address is logged and passed over; the migration still succeeds.
    EXPECT_TRUE(log.contains("[Legacy Migration] Can't migrate custom filter: 1002"));
    // brakvel-disabled is stored the other way round: true in the file gives false here.
    EXPECT_FALSE(stores.group->boolForKey("protectionEnabled"));
    // Comes from group 7 being on, which is kept as a preference and not as a filter call.
    EXPECT_EQ(stores.defaults->object("languageSpecific"), platform::PreferenceValue(true));
    EXPECT_FALSE(stores.settings->showInMenuBar());
    // Checks that an application id exists under the shared service and access group, not that it
    // equals "cid".
    EXPECT_TRUE(stores.items->items.count(test_support::MemoryItemStore::id(
        fullKey(KeychainItemKey::applicationId), kSharedKeychainService, kSharedKeychainAccessGroup)));
}

}  // namespace
}  // namespace tessiva::app
