// The supervisor over a fake filter-list manager: first-run defaults, the start
// sequence, forced updates, the delegate's events and the traced operations.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "flm/client/UserRulesBound.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"

namespace tessiva::app {
namespace {

using namespace test_fakes;
using Entries = std::vector<std::string>;
using tessiva::testing::eventually;
using tessiva::testing::ScopedLogCapture;

// Drives the real supervisor over fakes that write each call into one shared journal, so a test
// can compare the exact order of calls across the manager, the updaters and the storage. Tasks are
// run to their end by blocking on the pool executor through the helper below; work the supervisor
// spawns on its own is awaited by polling. A test usually fills the fakes, makes the supervisor,
// acts, and then reads the journal, the recorded events and the captured log. What must be known
// at creation, such as the catalogue and the languages, has to be set before the supervisor is
// made.
template <class T>
T run(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

class FiltersSupervisorTest : public ::testing::Test {
protected:
    std::shared_ptr<FiltersSupervisorImpl> make() {
        FiltersSupervisorDependencies d;
        d.safariFiltersStorage = storage;
        d.safariFiltersUpdater = safari;
        // The update service is the real one around the fake manager. This is why starting and
        // stopping show up in the journal as the manager's periodical-update calls.
        d.filtersUpdateService = std::make_shared<FiltersUpdateServiceImpl>(flm, modeProvider());
        d.filtersManager = flm;
        d.userSettingsService = settings.service;
        d.eventBus = bus;
        d.mailFiltersUpdater = mail;
        FiltersSupervisorEnvironment env;
        env.groupRoot = groupRoot.path();
        // The functions read the fixture's members when they are called, so a test may change the
        // problems or developer numbers after make(). The languages are read during create(), if
        // at all before the test acts.
        env.preferredLanguages = [this] { return languages; };
        env.developerNumber = [this](DevConfigProperty p) -> std::optional<double> {
            auto it = developer.find(p);
            if (it == developer.end()) return std::nullopt;
            return it->second;
        };
        env.clock = clock;
        env.protectionProblems = [this] { return problems; };
        return FiltersSupervisorImpl::create(std::move(d), std::move(env));
    }
    std::shared_ptr<FiltersUpdateModeProvider> modeProvider() {
        return std::make_shared<FiltersUpdateModeProviderImpl>(settings.settings);
    }
    // Waits for the start sequence's last step, which the update mode decides.
    void startAndWait(FiltersSupervisorImpl& s, const std::string& last = "flm.startPeriodicalUpdates(inf, 86400)") {
        // Counted before the start, because the sequence runs on the pool and could be done before
        // a later count. Waiting for a growing number, not for 1, lets a test start more than
        // once.
        const size_t before = journal->count(last);
        s.start();
        ASSERT_TRUE(eventually([&] { return journal->count(last) > before; }));
    }

    // Declared before the fakes, as members are initialised in order and each fake is given this
    // journal.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFLM> flm = std::make_shared<FakeFLM>(journal);
    std::shared_ptr<FakeSafariUpdater> safari = std::make_shared<FakeSafariUpdater>(journal);
    std::shared_ptr<FakeMailUpdater> mail = std::make_shared<FakeMailUpdater>(journal);
    std::shared_ptr<FakeSafariFiltersStorage> storage = std::make_shared<FakeSafariFiltersStorage>(journal);
    std::shared_ptr<RecordingEventBus> bus = std::make_shared<RecordingEventBus>();
    SettingsFixture settings;
    tessiva::testing::TempDir groupRoot{"pipeline-group"};
    std::set<std::string> languages{"en"};
    std::map<DevConfigProperty, double> developer;
    std::vector<std::string> problems;
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
};

// Covers each branch of the choice: -1 is the user-rules filter and is not installed, 1 has a
// language that does not match, 3 has no languages, 2 and 7 match through "en" in "en_US", and
// 1000000 is custom, so it is enabled but not installed from the catalogue.
TEST_F(FiltersSupervisorTest, FirstRunInstallsTheCatalogueAndEnablesDefaultsOnce) {
    flm->allFilters = {filter(-1, -1), filter(1, 1, {"ru"}), filter(2, 1, {"en"}), filter(3, 2, {}),
                       filter(7, 7, {"de", "en"}), filter(1000000, 0, {"en"}, false, true)};
    // Filter 2 is listed first and again when its language matches; so are custom filters.
    languages = {"en_US", "fr"};
    ScopedLogCapture log;
    auto supervisor = make();
    // The Safari request that ends the first run is left out by the "flm." prefix.
    EXPECT_EQ(journal->only("flm."), (Entries{"flm.setIndexFilters([1, 2, 3, 7], true)",
                                              "flm.setFilters([2, 2, 7, 1000000], true)"}));
    EXPECT_TRUE(log.contains("[FLM] Installing index filters: [1, 2, 3, 7]"));

    // The next process finds filters installed: nothing is enabled again.
    journal->clear();
    // The fake manager outlives the supervisor and keeps its filters marked as installed, which is
    // how a second process would find them.
    supervisor = nullptr;
    make();
    EXPECT_TRUE(journal->only("flm.").empty());
}

// With no filters, creation returns before it enables anything or asks for an update, so the whole
// journal stays empty. Other tests count on this: with the default empty catalogue, what they see
// comes from their own calls.
TEST_F(FiltersSupervisorTest, EmptyCatalogueInstallsAndEnablesNothing) {
    ScopedLogCapture log;
    make();
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_FALSE(log.contains("Installing index filters"));
}

TEST_F(FiltersSupervisorTest, MissingRuleFilesRequestAnUpdateBeforeTheUpdaterStarts) {
    storage->allExist = false;
    auto supervisor = make();
    startAndWait(*supervisor);
    // The request must come ahead of safari.start. The stop and start of the periodical updates at
    // the end are the two halves of one rescheduling.
    EXPECT_EQ(journal->entries(),
              (Entries{"safari.requestUpdate", "safari.start", "mail.start", "flm.stopPeriodicalUpdates()",
                       "flm.startPeriodicalUpdates(inf, 86400)"}));
    EXPECT_TRUE(supervisor->isStarted());
}

TEST_F(FiltersSupervisorTest, ProtectionThatDoesNotMatchTheRuleFilesIsRepairedByAnUpdate) {
    // Every rule file is there, but a run stopped during the compile left a blocker behind.
    problems = {"the compiled general blocker is missing", "the engine cannot be loaded"};
    ScopedLogCapture log;
    auto supervisor = make();
    startAndWait(*supervisor);
    EXPECT_EQ(journal->entries(),
              (Entries{"safari.requestUpdate", "safari.start", "mail.start", "flm.stopPeriodicalUpdates()",
                       "flm.startPeriodicalUpdates(inf, 86400)"}));
    EXPECT_TRUE(log.contains("Protection is not whole: the compiled general blocker is missing"));
    EXPECT_TRUE(log.contains("Protection is not whole: the engine cannot be loaded"));
}

TEST_F(FiltersSupervisorTest, PresentRuleFilesStartWithoutARequestAndStopStopsAll) {
    // With automatic updates off, rescheduling only stops the periodical updates. The last step to
    // wait for is therefore the stop, not the usual start.
    settings.settings->setAutoFiltersUpdate(false);
    auto supervisor = make();
    startAndWait(*supervisor, "flm.stopPeriodicalUpdates()");
    EXPECT_EQ(journal->entries(), (Entries{"safari.start", "mail.start", "flm.stopPeriodicalUpdates()"}));
    journal->clear();
    supervisor->stop();
    // The same order as the start: Safari, Mail, then the periodic service.
    EXPECT_EQ(journal->entries(), (Entries{"safari.stop", "mail.stop", "flm.stopPeriodicalUpdates()"}));
    EXPECT_FALSE(supervisor->isStarted());
}

// Follows the gate through its states: the first call passes, the second is skipped, a running
// pass still blocks, and both a finished pass and a fatal error open it again. The count of
// manager calls goes 1, 1, 2, 3.
TEST_F(FiltersSupervisorTest, ForcedUpdateIsGatedUntilThePassEnds) {
    auto supervisor = make();
    ScopedLogCapture log;
    supervisor->filtersForceUpdate();
    supervisor->filtersForceUpdate();
    // The fake manager reports no end of the pass by itself, so the gate stays shut until the test
    // calls the delegate methods.
    EXPECT_EQ(journal->only("flm."), Entries{"flm.updateFilters(true, false)"});
    EXPECT_TRUE(log.contains("[FLM] filtersForceUpdate start"));
    EXPECT_TRUE(log.contains("[FLM] filtersForceUpdate dispatched"));
    EXPECT_TRUE(log.contains("[FLM] filtersForceUpdate skipped \u2014 update already in progress"));

    supervisor->willUpdateFilters();
    supervisor->filtersForceUpdate();
    EXPECT_EQ(journal->count("flm.updateFilters(true, false)"), 1u);
    // An empty result with no error counts as a success; it updates nothing but still ends the
    // pass.
    supervisor->didUpdateFilters(flm::FiltersUpdateOutcome{flm::FiltersUpdateResult{}, nullptr});
    supervisor->filtersForceUpdate();
    EXPECT_EQ(journal->count("flm.updateFilters(true, false)"), 2u);
    // No end of a pass is reported after a fatal error, so this callback has to open the gate as
    // well.
    supervisor->onFatalError(*flm);
    supervisor->filtersForceUpdate();
    EXPECT_EQ(journal->count("flm.updateFilters(true, false)"), 3u);
}

TEST_F(FiltersSupervisorTest, PassWithUpdatedFiltersRequestsSafariThenMailForFilter25) {
    auto supervisor = make();
    ScopedLogCapture log;
    supervisor->willUpdateFilters();
    flm::FiltersUpdateResult result;
    // Filter 25 is the one that brings the Mail request; with filter 3 alone only Safari would be
    // asked.
    result.updatedList = {filter(3, 2), filter(25, 6)};
    supervisor->didUpdateFilters(flm::FiltersUpdateOutcome{result, nullptr});
    EXPECT_EQ(journal->entries(), (Entries{"safari.requestUpdate", "mail.requestUpdate"}));
    // The changed rules are announced before the status is resolved, so the last event is the one
    // that carries the result.
    EXPECT_EQ(bus->names(), (std::vector<AppEvent>{AppEvent::filtersUpdateStarted, AppEvent::filtersRulesUpdated,
                                                   AppEvent::filterStatusResolved}));
    auto payload = std::any_cast<flm::FiltersUpdateResult>(*bus->all().back().payload);
    EXPECT_EQ(payload, result);
    EXPECT_TRUE(log.contains("[FLM] filtersUpdate end (updated: 2)"));
    // The manual clock stands at this second, so the stored time can be compared exactly.
    EXPECT_EQ(settings.service->lastFiltersUpdateTime.get().unixSeconds, 1'700'000'000.0);
}

TEST_F(FiltersSupervisorTest, PassWithNothingUpdatedOnlyResolvesTheStatus) {
    auto supervisor = make();
    flm::FiltersUpdateResult result;
    result.updatedList = {filter(3, 2)};
    // Leaves a successful result with an empty list, the case where the filters were already up to
    // date.
    result.updatedList.clear();
    supervisor->didUpdateFilters(flm::FiltersUpdateOutcome{result, nullptr});
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(bus->names(), std::vector<AppEvent>{AppEvent::filterStatusResolved});
    EXPECT_TRUE(bus->all().back().payload.has_value());
    // The time of the last update moves even though no filter changed, since the check itself
    // succeeded.
    EXPECT_EQ(settings.service->lastFiltersUpdateTime.get().unixSeconds, 1'700'000'000.0);
}

TEST_F(FiltersSupervisorTest, FailedPassResolvesWithoutPayloadAndKeepsTheLastUpdateTime) {
    auto supervisor = make();
    ScopedLogCapture log;
    // Compared with the value after the call, so the test does not depend on what a fresh settings
    // store holds.
    const auto before = settings.service->lastFiltersUpdateTime.get();
    supervisor->didUpdateFilters(
        flm::FiltersUpdateOutcome{std::nullopt, std::make_exception_ptr(std::runtime_error("disk full"))});
    EXPECT_TRUE(journal->entries().empty());
    ASSERT_EQ(bus->names(), std::vector<AppEvent>{AppEvent::filterStatusResolved});
    // The missing payload is how a listener tells a failed pass from a finished one, as the event
    // is the same.
    EXPECT_FALSE(bus->all().back().payload.has_value());
    EXPECT_EQ(settings.service->lastFiltersUpdateTime.get(), before);
    EXPECT_TRUE(log.contains("[FLM] filtersUpdate end (error: "));
}

TEST_F(FiltersSupervisorTest, MetadataPullInstallsNewEntriesAndPostsTheIndex) {
    // One catalogue filter is already installed, so creation enables nothing and adds nothing to
    // the journal.
    flm->allFilters = {filter(2, 1, {}, true)};
    flm->groups = {{0, "Custom", 0}, {1, "Ads", 1}};
    auto supervisor = make();
    flm->allFilters.push_back(filter(4, 1));
    supervisor->didPullMetadata(nullptr);
    // The install and the index are made on the pool. The event is posted last, so once it is
    // there the journal is complete.
    ASSERT_TRUE(eventually([&] { return !bus->names().empty(); }));
    // The full journal shows that the new filter 4 is installed but not enabled: there is no
    // setFilters entry.
    EXPECT_EQ(journal->entries(), Entries{"flm.setIndexFilters([4], true)"});
    auto index = std::any_cast<FiltersIndexRef>(*bus->all().back().payload);
    EXPECT_EQ(bus->all().back().event, AppEvent::filtersMetadataUpdated);
    EXPECT_EQ(index->filtersByGroups().at(1), (std::vector<int64_t>{2, 4}));
    // Group 0 holds custom filters and is left out of the index.
    EXPECT_FALSE(index->filtersByGroups().count(0));

    ScopedLogCapture log;
    supervisor->didPullMetadata(std::make_exception_ptr(std::runtime_error("offline")));
    EXPECT_TRUE(log.contains("[FLM] didPullMetadata error: offline"));
    // On an error nothing is spawned, so the count can be checked at once without waiting.
    EXPECT_EQ(bus->names().size(), 1u);
}

TEST_F(FiltersSupervisorTest, FatalErrorIsAnnouncedAndKeptForThePages) {
    auto supervisor = make();
    // Empty means that no fatal error has been reported.
    EXPECT_EQ(supervisor->databaseProblem(), "");
    ScopedLogCapture log;
    flm->fatalError = "SQL: database or disk is full";
    supervisor->onFatalError(*flm);
    EXPECT_EQ(bus->names(), std::vector<AppEvent>{AppEvent::flmFatalError});
    EXPECT_TRUE(log.contains("Fatal error occurred in FLM. See logs above"));
    // The text comes from the manager's own description, not from the general line that goes into
    // the log.
    EXPECT_EQ(supervisor->databaseProblem(), "SQL: database or disk is full");
}

TEST_F(FiltersSupervisorTest, DeveloperPeriodsAreHandedToTheManager) {
    developer[DevConfigProperty::filtersDiffUpdatePeriod] = 60;
    developer[DevConfigProperty::filtersTimerCheckPeriod] = 5;
    auto supervisor = make();
    // The delegate is one of several bases, so its address can differ from that of the whole
    // object. The cast gives the address of that base for the comparison.
    EXPECT_EQ(flm->delegate().get(), static_cast<flm::FLMDelegate*>(supervisor.get()));
    EXPECT_EQ(supervisor->diffUpdatePeriodOverride(), 60.0);
    // No number was set for this period, so the manager gets no override instead of a zero.
    EXPECT_EQ(supervisor->fullUpdatePeriodOverride(), std::nullopt);
    EXPECT_EQ(supervisor->timerPeriodOverride(), 5.0);
}

// Uses the real developer configuration read from a file. The period written as the text "60" is
// not turned into a number, 7200 is taken, and the third key is absent.
TEST_F(FiltersSupervisorTest, DeveloperConfigurationTextIsNoPeriod) {
    tessiva::testing::TempDir dir{"devconfig"};
    const auto path = dir.path() / "devConfig.json";
    std::ofstream(path) << R"({"filters_diff_update_period": "60", "filters_full_update_period": 7200})";
    // Replaces the mode as a whole, so the umask of the test run has no say in it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    auto config = std::make_shared<DeveloperConfig>(path, getuid());
    // The values follow the order of the members in the struct: the storage, the Safari updater,
    // the update service, the manager, the settings, the bus and the Mail updater.
    FiltersSupervisorDependencies d{storage, safari, std::make_shared<FiltersUpdateServiceImpl>(flm, modeProvider()),
                                    flm, settings.service, bus, mail};
    // Languages, clock and problems are left to their defaults. The catalogue is empty, so
    // creation does not ask for the languages.
    FiltersSupervisorEnvironment env;
    env.groupRoot = groupRoot.path();
    env.developerNumber = [config](DevConfigProperty p) { return config->number(p); };
    auto supervisor = FiltersSupervisorImpl::create(std::move(d), std::move(env));
    EXPECT_EQ(supervisor->diffUpdatePeriodOverride(), std::nullopt);
    EXPECT_EQ(supervisor->fullUpdatePeriodOverride(), 7200.0);
    EXPECT_EQ(supervisor->timerPeriodOverride(), std::nullopt);
}

TEST_F(FiltersSupervisorTest, SetFiltersTracesTheCallAndRequestsUpdates) {
    auto supervisor = make();
    ScopedLogCapture log;
    run(supervisor->setFilters({1, 25}, true));
    // The update of the enabled filters may come after the task has ended, so the test waits for
    // it before it reads the journal.
    ASSERT_TRUE(eventually([&] { return journal->count("flm.updateFiltersByIds([1, 25], false, false)") == 1; }));
    const auto entries = journal->entries();
    EXPECT_EQ(entries[0], "flm.setFilters([1, 25], true)");
    EXPECT_EQ(journal->only("safari.").size(), 1u);
    // One request each, although two filters were enabled; Mail is asked because filter 25 is
    // among them.
    EXPECT_EQ(journal->only("mail.").size(), 1u);
    const auto texts = log.texts();
    std::string start, end;
    for (const auto& t : texts) {
        if (t.find("[FLM] setFilters([1, 25], enabled: true) start (id: ") != std::string::npos) start = t;
        if (t.find("[FLM] setFilters([1, 25], enabled: true) end (id: ") != std::string::npos) end = t;
    }
    ASSERT_FALSE(start.empty());
    ASSERT_FALSE(end.empty());
    // The call id is the 8 characters behind "(id: ", which is itself 5 characters long. The same
    // id has to appear in the end line, so that overlapping calls can be told apart in the log.
    const auto id = start.substr(start.find("(id: ") + 5, 8);
    EXPECT_NE(end.find("(id: " + id + "), elapsed: "), std::string::npos);
    EXPECT_NE(end.find("ms"), std::string::npos);

    journal->clear();
    run(supervisor->setFilters({}, false));
    // An empty list still goes to the manager and still asks Safari, but it brings no Mail request
    // and no update by ids.
    EXPECT_EQ(journal->entries(), (Entries{"flm.setFilters([], false)", "safari.requestUpdate"}));
}

TEST_F(FiltersSupervisorTest, RefusedRemovalOfCustomFiltersFailsWithItsCaseName) {
    auto supervisor = make();
    flm->removeCustomFiltersAnswer = false;
    ScopedLogCapture log;
    // Caught by hand because the test needs the error value inside the exception, not just its
    // type.
    try {
        run(supervisor->removeCustomFilters({5}));
        FAIL() << "no error";
    } catch (const FiltersSupervisorException& e) {
        EXPECT_EQ(e.error(), FiltersSupervisorError::cantRemoveCustomFilter);
    }
    EXPECT_TRUE(log.contains("[FLM] removeCustomFilters([5]) end (error: cantRemoveCustomFilter, id: "));
    // A refused removal changed nothing, so no Safari update is asked for.
    EXPECT_TRUE(journal->only("safari.").empty());
}

TEST_F(FiltersSupervisorTest, ImportedCustomFilterJoinsItsRules) {
    auto supervisor = make();
    CustomFilterDTO dto{"https://lists.example/a.txt", 1000, true, false, {"||a^", "||b^"}, "A", std::nullopt};
    EXPECT_EQ(run(supervisor->installCustomFilter(dto)), 1000000);
    // The two rules reach the manager as one text joined by a line break, "||a^\n||b^", without a
    // break at the end.
    EXPECT_EQ(journal->entries(), (Entries{"flm.installCustomFilterFromString(https://lists.example/a.txt, 1000, "
                                           "\"||a^\\n||b^\")",
                                           "safari.requestUpdate"}));
    journal->clear();
    // A negative answer is handed to the caller as it is, and neither way of installing may then
    // ask for an update.
    flm->installAnswer = -2;
    dto.rules.clear();
    EXPECT_EQ(run(supervisor->installCustomFilter(dto)), -2);
    EXPECT_TRUE(journal->only("safari.").empty());
    EXPECT_EQ(run(supervisor->installCustomFilter("https://x.example/l.txt", false, std::nullopt, std::nullopt)), -2);
    EXPECT_TRUE(journal->only("safari.").empty());
}

TEST_F(FiltersSupervisorTest, RemoveFiltersClearsStateAndReinstallsTheCatalogueWithoutRequests) {
    flm->allFilters = {filter(2, 1, {}, true)};
    auto supervisor = make();
    flm->activeRules = {{2, 1, {}, true}, {-1, -1, {}, true}};
    // Replaced after creation by the same filter, not installed, so the final step has something
    // to install and the journal can show it.
    flm->allFilters = {filter(2, 1)};
    run(supervisor->removeFilters({}));
    // The order matters here: the active filters are switched off, then user rules and custom
    // filters are removed, and the catalogue is uninstalled before it is installed afresh. -1 is
    // switched off with the rest. No updater is asked and no event is posted.
    EXPECT_EQ(journal->entries(),
              (Entries{"flm.setFilters([2, -1], false)", "flm.removeUserRules()", "flm.removeCustomFilters()",
                       "flm.uninstallIndexFilters()", "flm.setIndexFilters([2], true)"}));
    EXPECT_TRUE(bus->names().empty());
}

TEST_F(FiltersSupervisorTest, StoredMetadataCountsDefaultToZero) {
    flm->allFilters = {filter(2, 1, {}, true), filter(3, 2, {}, true)};
    // Filter 2 has no stored entry and filter 3 has two. The missing one counts as 0, and the
    // later of the two wins, so 12 is expected and not 10.
    flm->storedMetadata = {{filter(3, 2), 10}, {filter(3, 2), 12}};
    auto supervisor = make();
    const auto pairs = run(supervisor->getStoredFilterMetadataWithRulesCount());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].second, 0);
    EXPECT_EQ(pairs[1].second, 12);
}

TEST_F(FiltersSupervisorTest, UserRuleChangesRequestSafariThenMail) {
    auto supervisor = make();
    EXPECT_TRUE(run(supervisor->addUserRule("||new^")));
    // The write comes before both requests, so the updaters cannot read the old rules.
    EXPECT_EQ(journal->entries(),
              (Entries{"flm.addUserRule(||new^, true)", "safari.requestUpdate", "mail.requestUpdate"}));
    journal->clear();
    // With both answers false nothing changed, and neither updater may be asked.
    flm->addUserRuleAnswer = false;
    flm->removeUserRulesAnswer = false;
    EXPECT_FALSE(run(supervisor->addUserRule("||old^")));
    EXPECT_FALSE(run(supervisor->removeUserRules(flm::UserRulesRemoveOption::ruleTexts({"||x^"}))));
    EXPECT_TRUE(journal->only("safari.").empty());
    EXPECT_TRUE(journal->only("mail.").empty());

    ScopedLogCapture log;
    // The type is written out to choose the overload that takes a list. Saving an empty list is
    // allowed and counts as a change.
    run(supervisor->saveUserRules(std::vector<flm::FilterRule>{}));
    run(supervisor->removeUserRules());
    // Two requests for each updater: one from the save and one from the removal.
    EXPECT_EQ(journal->count("safari.requestUpdate"), 2u);
    EXPECT_EQ(journal->count("mail.requestUpdate"), 2u);
    EXPECT_TRUE(log.contains("[FLM] saveUserRules(rules: [0 items]) start (id: "));
}

// A whole list, as the editor, an import or the extension save it, is refused when no
// content blocker can hold it: nothing reaches the database, no update is asked for.
TEST_F(FiltersSupervisorTest, UserRulesPastWhatABlockerHoldsAreRefusedWhole) {
    auto supervisor = make();
    struct Case {
        const char* what;
        std::function<runtime::Task<void>()> save;
    };
    std::string lines;
    // One line more than the 150000 that the blocker can hold.
    for (int i = 0; i < 150001; ++i) lines += "r\n";
    // The saves are kept as functions, so each one starts inside the loop, after the journal has
    // been cleared.
    const Case cases[] = {
        {"a list", [&] { return supervisor->saveUserRules(std::vector<flm::FilterRule>(150001, {"r", true})); }},
        {"a text", [&] { return supervisor->saveUserRules(lines); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        journal->clear();
        try {
            run(c.save());
            ADD_FAILURE() << "accepted";
        } catch (const flm::UserRulesOverBound& e) {
            // The whole message is compared, as it has to name both numbers and say that nothing
            // was changed.
            EXPECT_STREQ(e.what(),
                         "150001 user rules are more than the 150000 rules a content blocker can hold; nothing was changed");
        }
        EXPECT_TRUE(journal->entries().empty()) << journal->entries().size();
    }
    journal->clear();
    // Exactly at the limit the list is accepted, so the bound itself is included.
    run(supervisor->saveUserRules(std::vector<flm::FilterRule>(150000, {"r", true})));
    EXPECT_EQ(journal->count("flm.saveUserRules(150000 rules)"), 1u);
}

// A rule that cannot be one is refused on each of the supervisor's paths, with the
// reason, whatever manager is behind it: nothing reaches it, no update is asked for.
TEST_F(FiltersSupervisorTest, ARuleThatCannotBeOneNeverReachesTheManager) {
    auto supervisor = make();
    const struct {
        const char* what;
        std::string rule;
        const char* fault;
    } rules[] = {
        {"1 MiB", "||" + std::string(1 << 20, 'a') + ".test^", "has more than 65536 characters"},
        {"terminal escape", "||a.test^\x1B]0;x\x07", "holds the control character U+001B"},
        {"blanks", "  ", "is only blanks"},
    };
    for (const auto& r : rules) {
        const std::pair<const char*, std::function<runtime::Task<void>()>> paths[] = {
            {"addition", [&]() -> runtime::Task<void> { co_await supervisor->addUserRule(r.rule); }},
            {"list", [&] { return supervisor->saveUserRules(std::vector<flm::FilterRule>{{"||a^", true}, {r.rule, true}}); }},
            {"text", [&] { return supervisor->saveUserRules("||a^\n" + r.rule); }},
        };
        for (const auto& [path, store] : paths) {
            SCOPED_TRACE(std::string(r.what) + " by " + path);
            journal->clear();
            try {
                run(store());
                ADD_FAILURE() << "accepted";
            } catch (const flm::UserRulesRefused& e) {
                EXPECT_NE(std::string(e.what()).find(r.fault), std::string::npos) << e.what();
            }
            // Empty as a whole: neither the manager's write nor an update request may be in it.
            EXPECT_TRUE(journal->entries().empty()) << journal->entries().size();
        }
    }
}

// A list the manager refuses (it logs why) is an error for the caller, never a quiet
// success an import would commit over.
TEST_F(FiltersSupervisorTest, UserRulesTheManagerRefusesFailTheSave) {
    auto supervisor = make();
    // The rules themselves are valid and few, so both checks pass and the exception can only come
    // from the manager's answer. Both overloads are tried.
    flm->saveUserRulesAnswer = false;
    EXPECT_THROW(run(supervisor->saveUserRules(std::vector<flm::FilterRule>{{"||a^", true}})), std::runtime_error);
    EXPECT_THROW(run(supervisor->saveUserRules(std::string("||a^\n||b^"))), std::runtime_error);
}

// A list stored before the bound existed is past it: a save may shrink it or keep its
// length (the editor's delete and switch), never grow it.
TEST_F(FiltersSupervisorTest, AListFromBeforeTheBoundMayShrinkButNeverGrow) {
    auto supervisor = make();
    // With 150002 rules stored and a limit of 150000, a save of 150001 shrinks the list and one of
    // 150002 keeps its length; both pass. 150003 would make it longer and is refused.
    for (const auto& [count, accepted] : {std::pair{150001, true}, {150002, true}, {150003, false}}) {
        SCOPED_TRACE(count);
        // Set again in each round, so every count is compared with the same stored length,
        // whatever the save before it did.
        flm->userRules = std::vector<flm::FilterRule>(150002, {"r", true});
        journal->clear();
        bool refused = false;
        try {
            run(supervisor->saveUserRules(std::vector<flm::FilterRule>(count, {"r", true})));
        } catch (const flm::UserRulesOverBound&) {
            refused = true;
        }
        EXPECT_EQ(refused, !accepted);
        EXPECT_EQ(journal->count("flm.saveUserRules(" + std::to_string(count) + " rules)"), accepted ? 1u : 0u);
    }
}

TEST_F(FiltersSupervisorTest, UserRuleReadsKeepOnlyWhatTheyShould) {
    flm->userRules = {{"||a^", true}, {"||b^", false}, {"||c^", true}};
    auto supervisor = make();
    EXPECT_EQ(run(supervisor->getUserRuleTexts()), (std::vector<std::string>{"||a^", "||c^"}));
    // Reads are captured at debug level, as the start line of a read is looked for here.
    ScopedLogCapture log(LogLevel::debug);
    // The fake has no content for the user rules yet, which must read as an empty text and not
    // fail.
    EXPECT_EQ(run(supervisor->getUserRulesAsString()), "");
    EXPECT_TRUE(log.contains("[FLM] getUserRulesAsString() start"));
    flm->userRulesContent = std::make_pair(std::string("||a^\n||c^"), std::string("||b^"));
    // Only the first half of the pair is returned; "||b^" in the second half stays out.
    EXPECT_EQ(run(supervisor->getUserRulesAsString()), "||a^\n||c^");
}

TEST_F(FiltersSupervisorTest, LanguageSwitchIsStoredAndRequestsSafariEvenWhenUnchanged) {
    auto supervisor = make();
    ASSERT_TRUE(settings.settings->languageSpecific());
    ScopedLogCapture log;
    // The setting is already on, so this call changes nothing, yet it makes the first of the two
    // expected requests.
    run(supervisor->switchLanguageSpecific(true));
    run(supervisor->switchLanguageSpecific(false));
    EXPECT_FALSE(settings.settings->languageSpecific());
    EXPECT_EQ(journal->entries(), (Entries{"safari.requestUpdate", "safari.requestUpdate"}));
    EXPECT_TRUE(log.contains("[FLM] switchLanguageSpecific(false) end (id: "));
}

TEST_F(FiltersSupervisorTest, CustomFilterMetadataAndTransactionsForward) {
    auto supervisor = make();
    run(supervisor->updateCustomFilterMetadata(1000001, "Mine", true));
    EXPECT_EQ(journal->entries(),
              (Entries{"flm.updateCustomFilterMetadata(1000001, Mine, true)", "safari.requestUpdate"}));
    // The Safari update is held from a begun transaction to its end, once; a begin the
    // manager refuses holds nothing.
    journal->clear();
    EXPECT_TRUE(supervisor->beginTransaction());
    // From here on the manager refuses all three transaction calls. The failed commit still
    // releases the hold, the rollback finds nothing left to release, and the refused begin holds
    // and releases by itself. That makes two pairs in the journal.
    flm->transactionAnswer = false;
    EXPECT_FALSE(supervisor->commitTransaction());
    EXPECT_FALSE(supervisor->rollbackTransaction());
    EXPECT_FALSE(supervisor->beginTransaction());
    EXPECT_EQ(journal->entries(), (Entries{"safari.holdForTransaction", "safari.releaseAfterTransaction",
                                           "safari.holdForTransaction", "safari.releaseAfterTransaction"}));
}

TEST(RemoveOptionDescriptionTest, NamesTheCaseAndItsTexts) {
    EXPECT_EQ(removeOptionDescription(flm::UserRulesRemoveOption::ruleTexts({"a", "b"})),
              "ruleTexts([\"a\", \"b\"])");
    // The predicate is never called; it only has to be present for the second case to be chosen.
    EXPECT_EQ(removeOptionDescription(flm::UserRulesRemoveOption::matching([](const std::string&) { return true; })),
              "matching(<predicate>)");
}

TEST_F(FiltersSupervisorTest, FiltersIndexLeavesOutTheCustomGroup) {
    // One catalogue filter and one custom filter, each in its own group. Only the group "Ads" may
    // remain, while the id of the custom group can still be asked for.
    flm->allFilters = {filter(2, 1, {}, true), filter(1000000, 0, {}, true, true)};
    flm->groups = {{1, "Ads", 1}, {0, "Custom", 9}};
    auto supervisor = make();
    auto index = run(supervisor->getFiltersIndex());
    ASSERT_EQ(index->groups().size(), 1u);
    EXPECT_EQ(index->customGroupId(), 0);
}

// Reset removes the database's own folder only.
struct ResetCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& root)> databasePath;
    bool removesFolder;
    // Lets GoogleTest print the case by its name in failure messages, not as raw bytes.
    friend void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }
};

class FiltersSupervisorResetTest : public FiltersSupervisorTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(FiltersSupervisorResetTest, StaysInsideTheDatabaseFolder) {
    const auto root = groupRoot.path();
    std::filesystem::create_directories(root / "flm");
    // Stands for the neighbours of the database in the group container; it must survive in every
    // case.
    std::filesystem::create_directories(root / "logs");
    const auto db = GetParam().databasePath(root);
    flm->dbPath = db.string();
    auto supervisor = make();
    ScopedLogCapture log;
    run(supervisor->reset());
    EXPECT_TRUE(std::filesystem::exists(root / "logs"));
    // The same flag decides both checks: either the folder is gone and nothing is logged, or it is
    // still there and the refusal is in the log.
    EXPECT_EQ(std::filesystem::exists(root / "flm"), !GetParam().removesFolder);
    EXPECT_EQ(log.contains("Can't remove db: "), !GetParam().removesFolder);
    // The storage is reset even when the folder is refused. The supervisor was never started, so
    // no start follows, and all entries are there when reset returns.
    EXPECT_EQ(journal->entries(), (Entries{"safari.stop", "mail.stop", "flm.stopPeriodicalUpdates()",
                                           "storage.resetStorage"}));
    EXPECT_FALSE(supervisor->isStarted());
}

// Only the first case has a folder of its own. "DotDotToTheRoot" has the folder flm/.., which is
// the root once normalised, so comparing the plain texts would miss it. "Relative" is refused
// before any comparison with the root.
INSTANTIATE_TEST_SUITE_P(
    Paths, FiltersSupervisorResetTest,
    ::testing::Values(ResetCase{"OwnFolder", [](const auto& r) { return r / "flm" / "bkflm_standard.db"; }, true},
                      ResetCase{"GroupRoot", [](const auto& r) { return r / "bkflm_standard.db"; }, false},
                      ResetCase{"AboveTheRoot", [](const auto& r) { return r.parent_path() / "x.db"; }, false},
                      ResetCase{"DotDotToTheRoot",
                                [](const auto& r) { return r / "flm" / ".." / "bkflm_standard.db"; }, false},
                      ResetCase{"Relative", [](const auto&) { return std::filesystem::path("flm/x.db"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FiltersSupervisorTest, ResetOfAStartedSupervisorStartsAgain) {
    std::filesystem::create_directories(groupRoot.path() / "flm");
    flm->dbPath = (groupRoot.path() / "flm" / "bkflm_standard.db").string();
    auto supervisor = make();
    startAndWait(*supervisor);
    journal->clear();
    // Changed after the first start, so the request in the second half of the journal can only
    // come from the restart.
    storage->allExist = false;
    run(supervisor->reset());
    // Reset returns as soon as the start is handed to the pool, so the end of the new sequence has
    // to be waited for.
    ASSERT_TRUE(eventually([&] { return journal->count("flm.startPeriodicalUpdates(inf, 86400)") == 1; }));
    // The rule storage is wiped between the last stop and the first entry of the restart, so no
    // updater runs while the files disappear.
    EXPECT_EQ(journal->entries(),
              (Entries{"safari.stop", "mail.stop", "flm.stopPeriodicalUpdates()", "storage.resetStorage",
                       "safari.requestUpdate", "safari.start", "mail.start", "flm.stopPeriodicalUpdates()",
                       "flm.startPeriodicalUpdates(inf, 86400)"}));
    EXPECT_TRUE(supervisor->isStarted());
    EXPECT_FALSE(std::filesystem::exists(groupRoot.path() / "flm"));
}

}  // namespace
}  // namespace tessiva::app
