/*
 * Runs whole imports against a fake filter supervisor and temporary preference stores, and checks
 * what they hold afterwards. Items are built directly from JSON, given to importItems, and the
 * outcome is then handed to stopImport, which must run after success and failure alike. The
 * supervisor records its calls as text, so the order of steps can be compared, and keeps a filter
 * state that can be compared with a snapshot. On success the tests look at the calls, the stores
 * and the list of left-out items; on failure the stores and filters must be back as they were. The
 * last test checks the building of a custom filter record by itself.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/settingsexchange/import/tests/ImportTestSupport.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

namespace fs = std::filesystem;
using namespace exchange_fakes;
using platform::PreferenceArray;
using platform::PreferenceValue;

// Builds an item as if an archive had already been read, so these tests need no zip. The payload
// must be valid JSON, or parse throws before the import starts. The version can be given so that a
// test can offer one the import refuses.
ExchangeSettingsContainer container(ExchangeSettingsItemType type, const std::string& payload,
                                    const std::string& version = "1") {
    auto m = ExchangeSettingsModelManifest::make(type);
    m.version = version;
    return ExchangeSettingsContainer{"/archive/item.json", m, ExchangePayload{Json::parse(payload), std::nullopt}};
}

// Seeds the stores and the supervisor once for each test and keeps a snapshot of each. A test that
// changes the starting state must bring the matching snapshot up to date, or expectNothingChanged
// compares with the wrong values.
class ImportFlowTest : public ::testing::Test, protected ImportFixture {
protected:
    ImportFlowTest() {
        // The values are chosen so that a change shows: the imports below bring a quitOption of 0
        // or 1, never 2. notASetting is a key the import must leave alone, and 99 is a consent id
        // that must survive.
        appBefore = {{"quitOption", int64_t(2)}, {"autoFiltersUpdate", false}, {"firstRun", false},
                     {"notASetting", "kept"}, {"userConsent", PreferenceArray{int64_t(99)}}};
        stores.defaults->setPersistentDomain(appBefore, kMainBundleIdentifier);
        stores.group->set("protectionEnabled", false);
        stores.group->set("advancedRules", false);
        stores.group->set("statisticsResetToken", "token");
        // Read back from the store instead of being written out by hand, so the snapshot also
        // covers anything else the group domain holds. It has to follow the set calls above.
        groupBefore = *stores.group->persistentDomain(kGroupSuiteName);
        supervisor->addFilter(1, 1, true);
        supervisor->addFilter(2, 1, false);
        supervisor->addFilter(3, 3, true);
        // This custom list is named by its own address, which lets tests tell whether it was
        // removed, kept or replaced.
        supervisor->addFilter(1000, 101, true, true, "https://old.example/list.txt");
        supervisor->state.rules[1000] = {{"||old^", true}};
        supervisor->state.rules[0] = {{"||mine^", true}};
        // Taken last, after the filters and the rules are in place, since a rollback must bring
        // back both.
        filtersBefore = supervisor->state;
    }

    // Runs the import and its stop step as the service does; the error, if any.
    std::exception_ptr importAndStop(std::vector<ExchangeSettingsContainer> items, ImportMode mode,
                                     std::shared_ptr<Progress> progress = std::make_shared<Progress>(100)) {
        auto file = importer();
        std::exception_ptr failure;
        try {
            // 18 and 19 are passed as the annoyance filter ids. Importing one of them in full mode
            // adds it to the user's consent; in the mode without annoyance it is skipped.
            run(file->importItems(std::move(items), mode, {18, 19}, progress));
        } catch (...) {
            // The error is held, not returned, because stopImport needs it to know that the import
            // failed.
            failure = std::current_exception();
        }
        try {
            // Also called after success, with a null failure. What the helper returns is the error
            // that leaves stopImport, not the one caught above, so a failure that stopImport
            // swallowed would show up in the tests as a null result.
            file->stopImport(*progress, failure);
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    // Compares whole domains and the whole filter state, so a key left behind fails as surely as
    // one lost.
    void expectNothingChanged() {
        EXPECT_EQ(*stores.defaults->persistentDomain(kMainBundleIdentifier), appBefore);
        auto group = *stores.group->persistentDomain(kGroupSuiteName);
        // One test writes this key from outside while the import runs, and that value must outlive
        // the rollback. It is dropped from the comparison here and checked by that test itself.
        group.erase("urlFilterBloomMetadata");
        EXPECT_EQ(group, groupBefore);
        EXPECT_EQ(supervisor->state, filtersBefore);
    }

    PreferenceDictionary appBefore;
    PreferenceDictionary groupBefore;
    FilterState filtersBefore;
};

// Reads the kind out of a stored error of type E. The pointer must hold an exception, as
// std::rethrow_exception requires. Another standard exception is reported with its text and yields
// the enum's zero value, which carries no meaning since the test has already failed.
template <class E>
typename E::Case caseOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return e.kind();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
    }
    return {};
}

TEST_F(ImportFlowTest, AppliesFiltersThenGroupsThenPreferencesAndCommits) {
    tessiva::testing::ScopedLogCapture capture;
    // The items are given in the reverse of the order they must be applied in: preferences first,
    // then groups, then filters. The payload also spells QuitOption with a capital and carries
    // firstRun, which isn't a preference the import may set.
    const auto error = importAndStop(
        {container(ExchangeSettingsItemType::preferences, R"({"QuitOption": 1, "launchOnStartup": true,
             "showInMenuBar": false, "realTimeFiltersUpdate": true, "firstRun": true})"),
         container(ExchangeSettingsItemType::legacyGroups, R"({"enabledLegacyGroups": [1]})"),
         container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "enabled": true, "rules": []})"),
         container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 18, "enabled": true, "rules": []})"),
         container(ExchangeSettingsItemType::blockingFilters,
                   R"({"filterId": 0, "enabled": true, "rules": [{"ruleText": "||new^", "enabled": false}]})")},
        ImportMode::full);
    ASSERT_FALSE(error);
    // The filters come before the groups although the archive lists them last. The user rules are
    // saved before filter 0 is switched on. The groups step then switches 0 and 3 off again, after
    // both had been enabled by their own items, so swapping the two steps would leave them on. The
    // commit closes the list.
    EXPECT_EQ(supervisor->calls,
              (std::vector<std::string>{"begin", "removeFilters()", "setFilters([3], true)", "setFilters([18], true)",
                                        "saveUserRules(1 rules)", "setFilters([0], true)", "setFilters([0, 3], false)",
                                        "commit"}));
    // The user's rules are imported, not copied into the shared log.
    EXPECT_TRUE(capture.contains("Processing \"ExchangeSettingsContainer("));
    // The rule text stands in an item whose processing is logged, so this fails if the log line
    // ever prints the payload.
    EXPECT_FALSE(capture.contains("||new^"));
    const auto app = *stores.defaults->persistentDomain(kMainBundleIdentifier);
    // The item says "QuitOption", the store has quitOption: the key is matched despite the
    // capital, and 1 replaces the earlier 2.
    EXPECT_EQ(app.at("quitOption"), PreferenceValue(int64_t(1)));
    EXPECT_FALSE(app.count("autoFiltersUpdate"));  // a preference the item lacks is cleared
    EXPECT_EQ(app.at("firstRun"), PreferenceValue(false));  // other settings keep their value
    EXPECT_EQ(app.at("notASetting"), PreferenceValue("kept"));
    EXPECT_EQ(app.at("showInMenuBar"), PreferenceValue(false));
    EXPECT_EQ(app.at("realTimeFiltersUpdate"), PreferenceValue(true));
    // The annoyance id comes first in the consent list.
    EXPECT_EQ(stores.settings->userConsent(), (std::vector<int64_t>{18, 99}));
    const auto group = *stores.group->persistentDomain(kGroupSuiteName);
    // This preference came in the same item as quitOption but belongs in the group store, so one
    // item feeds both domains.
    EXPECT_EQ(group.at("launchOnStartup"), PreferenceValue(true));
    // protectionEnabled was false before and the item doesn't mention it, so it is cleared like
    // autoFiltersUpdate above. The reset token isn't a preference and stays.
    EXPECT_FALSE(group.count("protectionEnabled"));
    EXPECT_EQ(group.at("statisticsResetToken"), PreferenceValue("token"));
}

TEST_F(ImportFlowTest, FailureAfterTheClearRestoresEveryStore) {
    // arrange sets up the way the import is to fail; cancels tells whether the error must be the
    // cancel error or may be another one.
    struct Case {
        const char* name;
        std::function<void(FakeSupervisor&, Progress&)> arrange;
        bool cancels;
    };
    // The three failures strike at different moments: at the very end when the commit is refused,
    // in the middle when the custom list is installed, and right at the clear when the user
    // cancels.
    const Case cases[] = {
        {"commit refused", [](FakeSupervisor& s, Progress&) { s.refuseCommit = true; }, false},
        {"install fails", [](FakeSupervisor& s, Progress&) { s.failInstalls = true; }, false},
        {"cancelled", [](FakeSupervisor& s, Progress& p) { s.onRemoveFilters = [&p] { p.cancel(); }; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One supervisor serves all three cases, so the switches set by the case before are turned
        // off again.
        supervisor->refuseCommit = false;
        supervisor->failInstalls = false;
        auto progress = std::make_shared<Progress>(100);
        c.arrange(*supervisor, *progress);
        // A second object on the same suite and folder plays another writer of the group store,
        // one the importer doesn't know of.
        auto other = std::make_shared<platform::UserDefaults>(kGroupSuiteName, stores.dir.path() / "group");
        // arrange must have run by now: the hook it may have set is wrapped, so that the outside
        // write comes first and the cancel second. In the first two cases there is no earlier hook
        // and the copy is empty, hence the test before it is called.
        auto previousHook = supervisor->onRemoveFilters;
        supervisor->onRemoveFilters = [other, previousHook] {
            other->set("urlFilterBloomMetadata", "written meanwhile");
            if (previousHook) previousHook();
        };
        // The custom list is there to make the import reach an installation, and the preferences
        // hold protectionEnabled and quitOption so that both stores have something to change.
        const auto error = importAndStop(
            {container(ExchangeSettingsItemType::blockingFilters,
                       R"({"filterId": 5, "custom": true, "enabled": true, "trusted": false, "name": "Mine",
                           "subscriptionUrl": "https://old.example/list.txt", "rules": [{"ruleText": "||x^"}]})"),
             container(ExchangeSettingsItemType::preferences, R"({"protectionEnabled": true, "quitOption": 0})")},
            ImportMode::full, progress);
        ASSERT_TRUE(error);
        if (c.cancels) {
            EXPECT_EQ(caseOf<ExchangeSettingsModelError>(error), ExchangeSettingsModelError::Case::canceled);
        }
        expectNothingChanged();
        // The rollback may undo only what the import did. Writing back the whole group domain as
        // it was before would lose this value.
        EXPECT_EQ(stores.group->stringForKey("urlFilterBloomMetadata"), "written meanwhile");
        // Puts the shared fixture back for the next case. With the hook left in place, the next
        // case would wrap it and run this case's write, or its cancel, as well.
        stores.group->remove("urlFilterBloomMetadata");
        supervisor->onRemoveFilters = nullptr;
        supervisor->calls.clear();
    }
}

// Cancelled while the preferences, the last step, are applied: the filter database is
// never committed, and everything goes back.
TEST_F(ImportFlowTest, ACancelDuringThePreferencesStepCommitsNothing) {
    // The theme the application holds is applied again in that step: the cancel comes then.
    appBefore["themeOption"] = int64_t(1);
    // The theme goes into the snapshot and the store together, otherwise the final comparison
    // would report it as a change.
    stores.defaults->setPersistentDomain(appBefore, kMainBundleIdentifier);
    auto progress = std::make_shared<Progress>(100);
    // The handler is called from inside the preferences step, so the cancel arrives after the
    // filters have been applied but before the commit.
    stores.handler->onTheme = [progress] { progress->cancel(); };
    const auto error = importAndStop(
        {container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "enabled": true, "rules": []})"),
         container(ExchangeSettingsItemType::preferences, R"({"quitOption": 0})")},
        ImportMode::full, progress);
    ASSERT_TRUE(error);
    EXPECT_EQ(caseOf<ExchangeSettingsModelError>(error), ExchangeSettingsModelError::Case::canceled);
    // The filters were changed by then, so the missing commit is what keeps those changes out of
    // the database.
    EXPECT_EQ(std::count(supervisor->calls.begin(), supervisor->calls.end(), "commit"), 0);
    expectNothingChanged();
}

// A file read for the next import while one runs leaves the running import's record of
// what it applied alone: a filter that comes twice is still caught.
TEST_F(ImportFlowTest, APrefetchDuringAnImportLeavesItsContextAlone) {
    tessiva::testing::TempDir dir;
    const auto archive = dir.path() / "next.tessivasettings";
    writeZip(archive, {{"prefs.json", item("preferences", R"({"quitOption": 1})")}});
    // The same importer runs the import and the prefetch; with two separate ones there would be no
    // shared record to disturb.
    auto file = importer();
    bool prefetched = false;
    // The supervisor calls this for each recorded call. It waits for the first time filter 3 is
    // switched on, which lies between the two items for filter 3, and starts the prefetch there.
    // The flag is set before the nested call so that it happens once.
    supervisor->onRecord = [&](const std::string& call) {
        if (call != "setFilters([3], true)" || prefetched) return;
        prefetched = true;
        EXPECT_EQ(file->prefetchActual(archive).size(), 1u);
    };
    auto progress = std::make_shared<Progress>(100);
    std::exception_ptr failure;
    try {
        // Filter 3 comes twice on purpose. If the prefetch cleared the record of applied filters,
        // the second item would look new and the import would go through without an error.
        run(file->importItems(
            {container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "enabled": true, "rules": []})"),
             container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "enabled": true, "rules": []})"),
             container(ExchangeSettingsItemType::preferences, R"({"quitOption": 0})")},
            ImportMode::full, {}, progress));
    } catch (...) {
        failure = std::current_exception();
    }
    // The hook refers to local variables of this test, while the supervisor belongs to the fixture
    // and outlives them, so it is removed before anything more is recorded.
    supervisor->onRecord = nullptr;
    EXPECT_TRUE(prefetched);
    ASSERT_TRUE(failure);
    EXPECT_EQ(caseOf<SettingsImportBaseError>(failure), SettingsImportBaseError::Case::applyFilters);
    // stopImport undoes the changes and still throws, so the error reaches the caller. The check
    // that nothing changed has to come after it.
    EXPECT_THROW(file->stopImport(*progress, failure), SettingsImportBaseError);
    expectNothingChanged();
}

// What the program itself stored and exported comes back: a user rule an older version
// stored with U+0085, U+2028 or U+2029, which no save takes now, and a rule-less list whose
// fetch fails are each left out and named for the user; the rest is imported whole.
TEST_F(ImportFlowTest, WhatCannotBeStoredOrFetchedIsLeftOutByNameAndTheRestIsImported) {
    tessiva::testing::ScopedLogCapture log;
    auto file = importer();
    auto progress = std::make_shared<Progress>(100);
    run(file->importItems(
        {container(ExchangeSettingsItemType::blockingFilters,
                   R"({"filterId": 0, "enabled": true, "rules": [{"ruleText": "||kept-one^"},
                       {"ruleText": "||ls\u2028||ps"}, {"ruleText": "||c1\u0085||x", "enabled": false},
                       {"ruleText": "||pa\u2029||q"}, {"ruleText": "||kept-two^", "enabled": false}]})"),
         container(ExchangeSettingsItemType::blockingFilters,
                   R"({"filterId": 8, "custom": true, "enabled": true, "trusted": false, "name": "Gone",
                       "subscriptionUrl": "https://unfetchable.example/list.txt", "rules": []})"),
         container(ExchangeSettingsItemType::blockingFilters,
                   R"({"filterId": 9, "custom": true, "enabled": true, "trusted": false, "name": "Here",
                       "subscriptionUrl": "https://here.example/list.txt", "rules": []})"),
         container(ExchangeSettingsItemType::preferences, R"({"quitOption": 0})")},
        ImportMode::full, {}, progress));
    // With no failure to report, an error thrown here would leave the test and fail it.
    file->stopImport(*progress, nullptr);

    // Two of five rules are saved. List 8 leaves no install call at all. List 9 comes with no
    // rules and is installed with the one that was fetched, under the new id 1000, which is then
    // the id switched on.
    EXPECT_EQ(supervisor->calls,
              (std::vector<std::string>{"begin", "removeFilters()", "saveUserRules(2 rules)", "setFilters([0], true)",
                                        "installCustomFilter(https://here.example/list.txt, 1 rules)",
                                        "setFilters([1000], true)", "commit"}));
    // The first rule has no "enabled" field and is stored as enabled; the last says false and
    // stays off. Both keep their order around the three that were left out.
    EXPECT_EQ(supervisor->state.rules.at(0),
              (std::vector<flm::FilterRule>{{"||kept-one^", true}, {"||kept-two^", false}}));
    const auto leftOut = file->leftOutItems();
    // Three rules and one list. The rules are numbered from 1 within their item, counting those
    // that were kept, so the second of five is "2 of 5".
    ASSERT_EQ(leftOut.size(), 4u);
    EXPECT_EQ(leftOut[0], R"(user rule 2 of 5 "||ls\u2028||ps" holds a line break, and a rule is one line)");
    EXPECT_EQ(leftOut[1], R"(user rule 3 of 5 "||c1\u0085||x" holds a line break, and a rule is one line)");
    EXPECT_EQ(leftOut[2], R"(user rule 4 of 5 "||pa\u2029||q" holds a line break, and a rule is one line)");
    EXPECT_EQ(leftOut[3], "custom filter \"Gone\" from https://unfetchable.example/list.txt could not be fetched "
                          "(the server answered 404)");
    EXPECT_TRUE(log.contains("; it is left out and the rest is imported"));
}

// The user's own lists an archive names whose archive copy cannot come (its fetch fails,
// or the address may not be fetched), whatever the copy says of its title or switch: each
// stays as the user had it (title, trust, switch, rules) and is named as kept. A list
// whose copy comes replaces every list of its address; a list the archive does not name
// goes, since the import replaces the settings.
TEST_F(ImportFlowTest, TheUsersListOfAnAddressWhoseArchiveCopyCannotComeIsKept) {
    // Trusted, named "Mine" and holding one rule that is switched off, so that each of these would
    // look different if the archive's copy, or a freshly fetched one, had taken its place.
    const auto mine = [&](int64_t id, const std::string& url, bool enabled) {
        supervisor->addFilter(id, 101, enabled, true, url);
        supervisor->state.filters[id].isTrusted = true;
        supervisor->state.filters[id].name = "Mine " + std::to_string(id);
        supervisor->state.rules[id] = {{"||mine-" + std::to_string(id) + "^", true}, {"||off^", false}};
    };
    mine(1001, "https://unfetchable.example/mine.txt", true);
    mine(1002, "https://unfetchable.example/switched-off.txt", false);
    mine(1003, "http://127.0.0.1:8080/typed.txt", true);
    mine(1004, "https://renewed.example/list.txt", true);
    mine(1005, "https://renewed.example/list.txt", false);  // added twice by hand
    // A second snapshot, since the fixture's own was taken before these five lists were added.
    const FilterState before = supervisor->state;
    // The archive's copies differ in name and trust, and have other ids, so a list can be matched
    // by its address alone. 2001 is off where the user's is on, and 2002 the other way round. The
    // empty rules force a fetch.
    const auto theirs = [](int id, const std::string& url, bool enabled) {
        return container(ExchangeSettingsItemType::blockingFilters,
                         R"({"filterId": )" + std::to_string(id) + R"(, "custom": true, "enabled": )" +
                             (enabled ? "true" : "false") + R"(, "trusted": false, "name": "Theirs )" +
                             std::to_string(id) + R"(", "subscriptionUrl": ")" + url + R"(", "rules": []})");
    };
    tessiva::testing::ScopedLogCapture log;
    auto file = importer();
    auto progress = std::make_shared<Progress>(100);
    run(file->importItems({theirs(2001, "https://unfetchable.example/mine.txt", false),
                           theirs(2002, "https://unfetchable.example/switched-off.txt", true),
                           theirs(2003, "http://127.0.0.1:8080/typed.txt", true),
                           theirs(2004, "https://renewed.example/list.txt", true),
                           container(ExchangeSettingsItemType::preferences, "{}")},
                          ImportMode::full, {}, progress));
    file->stopImport(*progress, nullptr);

    // The clear spares the user's lists whose address the archive names, and 1000 isn't among
    // them. 1004 and 1005 are spared as well, although the archive's copy replaces them in the
    // end: they may go only once that copy has come.
    EXPECT_EQ(supervisor->calls[1], "removeFilters(keeping [1001, 1002, 1003, 1004, 1005])");
    for (int64_t id : {1001, 1002, 1003}) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(supervisor->state.filters.count(id));
        const auto& kept = supervisor->state.filters.at(id);
        EXPECT_EQ(kept.url, before.filters.at(id).url);
        EXPECT_EQ(kept.name, before.filters.at(id).name);
        EXPECT_EQ(kept.isTrusted, before.filters.at(id).isTrusted);
        EXPECT_EQ(kept.isEnabled, before.filters.at(id).isEnabled);
        EXPECT_EQ(supervisor->state.rules.at(id), before.rules.at(id));
    }
    // The new list has an id this test doesn't assume, so it is found by its address. Finding two
    // would mean that one of the user's old copies had survived.
    std::vector<flm::FilterInfo> renewed;
    for (const auto& [id, filter] : supervisor->state.filters) {
        EXPECT_NE(filter.url, "https://old.example/list.txt") << "a list the archive does not name goes";
        if (filter.url == "https://renewed.example/list.txt") renewed.push_back(filter);
    }
    ASSERT_EQ(renewed.size(), 1u) << "both replaced by the archive's copy";
    EXPECT_EQ(renewed[0].name, "Theirs 2004");
    EXPECT_FALSE(renewed[0].isTrusted);
    // The archive's copy had no rules, so this one can only have come from the fetch. The user's
    // "||mine-1004^" is gone.
    EXPECT_EQ(supervisor->state.rules.at(renewed[0].filterId), (std::vector<flm::FilterRule>{{"||fetched.example^", true}}));

    // The page and the log name each kept list with the archive's entry and why its copy did not come.
    const auto leftOut = file->leftOutItems();
    // Only the beginning and the end of a line are compared, so the wording between them may
    // change. The entry for 2003 leads although it is third in the archive; 2001 and 2002 follow
    // in their own order.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"custom filter \"Theirs 2003\": names a custom filter list that may not be fetched: "
         "http://127.0.0.1:8080/typed.txt (",
         "; only the user may add such a list); the list \"Mine 1003\" installed from that address is kept"},
        {"custom filter \"Theirs 2001\" from https://unfetchable.example/mine.txt could not be fetched (the server "
         "answered 404)",
         "; the list \"Mine 1001\" installed from that address is kept"},
        {"custom filter \"Theirs 2002\" from https://unfetchable.example/switched-off.txt could not be fetched (the "
         "server answered 404)",
         "; the list \"Mine 1002\" installed from that address is kept"},
    };
    ASSERT_EQ(leftOut.size(), expected.size()) << ::testing::PrintToString(leftOut);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(leftOut[i].starts_with(expected[i].first)) << leftOut[i];
        EXPECT_TRUE(leftOut[i].ends_with(expected[i].second)) << leftOut[i];
    }
    EXPECT_TRUE(log.contains("; the list \"Mine 1001\" installed from that address is kept; it is left out and the "
                             "rest is imported"));
    // A refused address is logged in other words than a failed fetch: here the entry is left out,
    // while the line above also says that the rest is imported.
    EXPECT_TRUE(log.contains("; the list \"Mine 1003\" installed from that address is kept and the entry is left out"));
    // Lists that were left out don't stop the import from being committed.
    EXPECT_EQ(supervisor->calls.back(), "commit");
}

TEST_F(ImportFlowTest, ItemSetsWithoutPreferencesOrWithBadOnesFail) {
    using C = SettingsImportFileError::Case;
    // A set of items must contain preferences. The filter item alone is sound, but the archive is
    // refused as a whole.
    EXPECT_EQ(caseOf<SettingsImportFileError>(importAndStop(
                  {container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "rules": []})")},
                  ImportMode::full)),
              C::invalidArchive);
    expectNothingChanged();
    // Preferences with version "2" don't count as usable, and the result is the same as having
    // none.
    EXPECT_EQ(caseOf<SettingsImportFileError>(
                  importAndStop({container(ExchangeSettingsItemType::preferences, "{}", "2")}, ImportMode::full)),
              C::invalidArchive);
    expectNothingChanged();
    // An empty set has its own kind, so it must be told apart before the search for preferences
    // would call it invalid.
    EXPECT_EQ(caseOf<SettingsImportFileError>(importAndStop({}, ImportMode::full)), C::emptyArchive);
    expectNothingChanged();
    tessiva::testing::ScopedLogCapture log;
    // Two items for filter 3 fail the import. Although the log speaks of ignoring the file, the
    // first item isn't kept either: the filters go back to what they were.
    EXPECT_EQ(caseOf<SettingsImportBaseError>(importAndStop(
                  {container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "rules": []})"),
                   container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 3, "rules": []})"),
                   container(ExchangeSettingsItemType::preferences, "{}")},
                  ImportMode::full)),
              SettingsImportBaseError::Case::applyFilters);
    EXPECT_TRUE(log.contains("Blocking filter with id: 3, already imported, ignored this file"));
    expectNothingChanged();
}

TEST_F(ImportFlowTest, WithoutAnnoyanceSkipsThoseFiltersAndKeepsConsent) {
    // The archive holds annoyance filter 18 and a themeOption of 3, and neither may take effect
    // here.
    ASSERT_FALSE(importAndStop(
        {container(ExchangeSettingsItemType::blockingFilters, R"({"filterId": 18, "enabled": true, "rules": []})"),
         container(ExchangeSettingsItemType::preferences, R"({"themeOption": 3})")},
        ImportMode::withoutAnnoyance));
    // No setFilters call stands between the clear and the commit, so filter 18 was skipped, not
    // switched on and off again. The consent list stays at 99 because 18 was never applied.
    EXPECT_EQ(supervisor->calls, (std::vector<std::string>{"begin", "removeFilters()", "commit"}));
    EXPECT_EQ(stores.settings->userConsent(), (std::vector<int64_t>{99}));
    EXPECT_TRUE(stores.handler->themes.empty());
}

TEST_F(ImportFlowTest, CustomFilterIsSwitchedOnItsNewId) {
    // Filter 7 exists here as an ordinary filter that is off, while the archive uses 7 for a
    // custom list. The number means something only within one installation.
    supervisor->addFilter(7, 1, false);
    filtersBefore = supervisor->state;
    ASSERT_FALSE(importAndStop(
        {container(ExchangeSettingsItemType::blockingFilters,
                   R"({"filterId": 7, "custom": true, "enabled": true, "trusted": true, "name": "Mine",
                       "updateTime": 1700000000.9, "subscriptionUrl": "https://new.example/l.txt",
                       "rules": [{"ruleText": "||x^"}]})"),
         container(ExchangeSettingsItemType::preferences, "{}")},
        ImportMode::full));
    // Filter 7 of this installation is an unrelated index filter: it stays off.
    EXPECT_FALSE(supervisor->state.filters.at(7).isEnabled);
    // The list seeded as 1000 was removed by the clear, so this is the new one, as the address in
    // the install call below confirms. Switching on by the archive's id would have enabled 7
    // instead.
    const auto& installed = supervisor->state.filters.at(1000);
    EXPECT_TRUE(installed.isEnabled);
    // The archive gives 1700000000.9. The fraction is cut off, not rounded, which would have given
    // 1700000001.
    EXPECT_EQ(installed.timeUpdated, 1700000000);
    EXPECT_EQ(supervisor->calls[2], "installCustomFilter(https://new.example/l.txt, 1 rules)");
    // Calls 0 and 1 are the begin and the clear. Switching on follows the installation because the
    // new id isn't known before it.
    EXPECT_EQ(supervisor->calls[3], "setFilters([1000], true)");
}

TEST(CustomFilterRecord, RefusesMissingFieldsAndUnrepresentableTimes) {
    FilterMetaDTO meta;
    meta.url = "https://a.example/x.txt";
    meta.name = "A";
    meta.isEnabled = true;
    meta.isTrusted = false;
    // No update time is set here, and a record still results: the time may be missing, but a time
    // that is present must be representable.
    EXPECT_TRUE(customFilterRecord(meta, {}));
    // Not a number and infinity have no integer value, and 1e19 in either direction lies outside a
    // signed 64-bit integer, which ends near 9.22e18. Converting such a double is undefined
    // behaviour in C++, so it has to be refused beforehand.
    for (double bad : {std::nan(""), double(INFINITY), 1e19, -1e19}) {
        auto m = meta;
        m.timeUpdated = bad;
        EXPECT_FALSE(customFilterRecord(m, {})) << bad;
    }
    auto noEnabled = meta;
    // A missing switch isn't read as off: without it there is no record at all.
    noEnabled.isEnabled.reset();
    EXPECT_FALSE(customFilterRecord(noEnabled, {}));
}

}  // namespace
}  // namespace tessiva::app
