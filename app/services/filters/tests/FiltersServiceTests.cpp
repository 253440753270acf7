/*
 * Drives the filters service with a fake supervisor, settings kept under a temporary directory and
 * an updater that only counts, and checks what a page would get back. The service tests prepare
 * the fake's fields, make a request through callOnce, which supplies the reply callback and
 * returns the value replied, then look at that value and often at the fake's record of calls.
 * Filter ids and rule counts are small made-up numbers chosen to show where each filter lands. The
 * last test needs no service and checks date parsing by itself.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/services/common/ReplyMappers.h"
#include "app/services/filters/FiltersServiceImpl.h"
#include "app/services/testing/FakeFiltersSupervisor.h"
#include "app/services/testing/ReplyGuard.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

namespace fs = std::filesystem;
using testing::callOnce;

// Stands in for the Safari updater and only counts update requests, so a test can tell that a
// successful install asks for one and a failed install asks for none.
class CountingUpdater final : public SafariFiltersUpdater {
public:
    int requests = 0;
    bool isStarted() const override { return true; }
    void start() override {}
    void stop() override {}
    void requestUpdate() override { ++requests; }
    void holdForTransaction() override {}
    void releaseAfterTransaction() override {}
};

// Builds one service per test whose path policy has a single root, "home". The sibling "system"
// lies outside it, which gives tests real files that must be refused unless granted. The service
// is created without a record of offered addresses.
class FiltersServiceTest : public ::testing::Test {
protected:
    FiltersServiceTest() {
        fs::create_directories(dir_.path() / "home");
        fs::create_directories(dir_.path() / "system");
        // Set explicitly so that the metadata reply's language flag is known to be true and does
        // not depend on a stored default.
        settings_->setLanguageSpecific(true);
        PathPolicy paths;
        // The policy holds a plain pointer to the fixture's store, so a grant made later in a test
        // body still takes effect in the service that already exists.
        paths.grants = &grants_;
        paths.roots = {(dir_.path() / "home").string()};
        service_ = std::make_unique<FiltersServiceImpl>(
            FiltersServiceDependencies{supervisor_, updater_, settings_, paths, executor_.executor()});
    }

    // Declaration order matters here. The settings are built from the defaults, which need the
    // directory, and members are destroyed in reverse, so the service goes first, while the grant
    // store and executor it was given still exist.
    tessiva::testing::TempDir dir_;
    webui::PathGrantStore grants_;
    testing::TestExecutor executor_;
    std::shared_ptr<platform::UserDefaults> defaults_ =
        std::make_shared<platform::UserDefaults>("filters.test", dir_.path() / "prefs");
    std::shared_ptr<UserSettings> settings_ = std::make_shared<UserSettings>(defaults_);
    std::shared_ptr<testing::FakeFiltersSupervisor> supervisor_ = std::make_shared<testing::FakeFiltersSupervisor>();
    std::shared_ptr<CountingUpdater> updater_ = std::make_shared<CountingUpdater>();
    std::unique_ptr<FiltersServiceImpl> service_;
};

// Fills only the fields these tests look at; the others keep their defaults, and a test that needs
// more, such as an include problem, sets it on the returned copy.
flm::FilterInfo filter(int64_t id, int64_t group, bool custom = false) {
    flm::FilterInfo info;
    info.filterId = id;
    info.groupId = group;
    info.isCustom = custom;
    info.name = "filter " + std::to_string(id);
    return info;
}

// Copies a protobuf repeated field into a vector so that whole lists, order included, can be
// compared in one expectation.
std::vector<int32_t> ids(const google::protobuf::RepeatedField<int32_t>& field) { return {field.begin(), field.end()}; }

TEST_F(FiltersServiceTest, UserRulesFilterIsNeverListedAndCustomListsAreApart) {
    const int64_t userRules = supervisor_->constants.userRulesId;
    // Each entry pairs a filter with its rule count. Four are stored: the user rules filter must
    // vanish, 1001 must move to the custom list, and 3 must stay listed although it has no rules
    // and is not enabled.
    supervisor_->stored = {{filter(2, 1), 10}, {filter(userRules, 0), 5}, {filter(1001, 101, true), 3},
                           {filter(3, 2), 0}};
    supervisor_->enabledIds = {2, userRules, 1001};

    auto filters = callOnce<ui::Filters>(executor_, [&](auto r) { service_->getFiltersMetadata({}, r); });
    ASSERT_EQ(filters.filters_size(), 2);
    EXPECT_EQ(filters.filters(0).id(), 2);
    EXPECT_EQ(filters.filters(0).rules_count(), 10);
    EXPECT_EQ(filters.filters(1).id(), 3);
    ASSERT_EQ(filters.customfilters_size(), 1);
    EXPECT_EQ(filters.customfilters(0).id(), 1001);
    EXPECT_TRUE(filters.languagespecific());
    EXPECT_EQ(filters.databaseproblem(), "");

    // The same exclusion holds for the enabled ids: the user rules id sits between 2 and 1001 in
    // the fake and must be dropped without disturbing the other two.
    auto enabled = callOnce<ui::FiltersEnabledIds>(executor_, [&](auto r) { service_->getEnabledFiltersIds({}, r); });
    EXPECT_EQ(ids(enabled.ids()), (std::vector<int32_t>{2, 1001}));
}

// What kept the database from opening, and what kept a list's includes out, reach the page.
TEST_F(FiltersServiceTest, TheDatabasesProblemAndAListsIncludeProblemAreShown) {
    supervisor_->problem = "SQL: database or disk is full";
    auto broken = filter(1001, 101, true);
    broken.includeProblem = "https://lists.example/part.txt: HTTP 404 (its previous copy is kept)";
    supervisor_->stored = {{broken, 3}};
    auto filters = callOnce<ui::Filters>(executor_, [&](auto r) { service_->getFiltersMetadata({}, r); });
    // A database problem does not empty the reply: the stored list is still returned beside it,
    // with its own problem text.
    EXPECT_EQ(filters.databaseproblem(), "SQL: database or disk is full");
    ASSERT_EQ(filters.customfilters_size(), 1);
    EXPECT_EQ(filters.customfilters(0).problem(), broken.includeProblem);
}

TEST_F(FiltersServiceTest, BlockerGroupingFollowsTheGroupsAndTheLanguageSwitch) {
    // The ids are deliberately out of order: 40 comes before 30 and 70 before 1, yet the expected
    // lists ascend, so the grouping has to sort. Filter 99999 in group 0 belongs to no blocker and
    // must not appear in any of the lists.
    supervisor_->active = {{70, 7, {}, false}, {1, 1, {}, false}, {20, 2, {}, false}, {40, 4, {}, false},
                           {30, 3, {}, false}, {50, 5, {}, false}, {60, 6, {}, false}, {1001, 101, {}, false},
                           {99999, 0, {}, false}, {71, 7, {}, false}};
    struct Case {
        bool languageSpecific;
        std::vector<int32_t> general;
    };
    // Group 7 holds the language filters 70 and 71. They join filter 1 in the general list while
    // the switch is on and disappear from it when it is off; the other five lists must be the same
    // in both rounds.
    for (const auto& c : {Case{true, {1, 70, 71}}, Case{false, {1}}}) {
        // Changed on the settings object the service already holds, so the second round passes
        // only if the switch is read at each request and not remembered from construction.
        settings_->setLanguageSpecific(c.languageSpecific);
        auto grouped = callOnce<ui::FiltersGroupedByExtensions>(
            executor_, [&](auto r) { service_->getFiltersGroupedByExtensions({}, r); });
        EXPECT_EQ(ids(grouped.general()), c.general);
        EXPECT_EQ(ids(grouped.privacy()), (std::vector<int32_t>{20}));
        EXPECT_EQ(ids(grouped.social()), (std::vector<int32_t>{30, 40}));
        EXPECT_EQ(ids(grouped.security()), (std::vector<int32_t>{50}));
        EXPECT_EQ(ids(grouped.other()), (std::vector<int32_t>{60}));
        EXPECT_EQ(ids(grouped.custom()), (std::vector<int32_t>{1001}));
    }
}

TEST_F(FiltersServiceTest, CustomListSourcesAreConfinedResolvedAndLimitedToThreeSchemes) {
    const auto home = dir_.path() / "home";
    const auto system = dir_.path() / "system";
    tessiva::testing::writeFile(home / "list.txt", "! Title: mine");
    tessiva::testing::writeFile(home / "my #1 list%.txt", "! Title: mine");
    // The file really exists, so its refusal below comes from its place outside the root and not
    // from its absence.
    tessiva::testing::writeFile(system / "hosts", "x");
    tessiva::testing::writeFile(system / "picked.txt", "x");
    // A path through this link begins with the allowed root but resolves into "system". It is
    // refused only if the check is made on the resolved path.
    fs::create_directory_symlink(system, home / "escape");
    // The grant covers this one file, which is why it is accepted while "hosts" in the same
    // directory is not.
    grants_.grant((system / "picked.txt").string());
    // Accepted files come back with links resolved, and the temporary directory may itself sit
    // behind a link, so expected addresses are built from canonical paths.
    const std::string canonicalHome = fs::canonical(home).string();
    const std::string canonicalSystem = fs::canonical(system).string();

    struct Case {
        std::string input;
        std::optional<std::string> source;
    };
    // Web addresses must come back unchanged, even with an upper-case scheme, while every accepted
    // local file becomes a file URL with an absolute, resolved path. A bare "list.txt" is refused
    // because it is relative, although a file of that name exists in the root.
    const std::vector<Case> cases = {
        {"https://lists.example/filter.txt", "https://lists.example/filter.txt"},
        {"HTTP://lists.example/filter.txt", "HTTP://lists.example/filter.txt"},
        {(home / "list.txt").string(), "file://" + canonicalHome + "/list.txt"},
        {"file://" + (home / "list.txt").string(), "file://" + canonicalHome + "/list.txt"},
        {"file://localhost" + (home / "list.txt").string(), "file://" + canonicalHome + "/list.txt"},
        // Another machine's file, never this machine's file of the same path.
        {"file://otherhost" + (home / "list.txt").string(), std::nullopt},
        {"FILE://OtherHost" + (home / "list.txt").string(), std::nullopt},
        {(system / "picked.txt").string(), "file://" + canonicalSystem + "/picked.txt"},
        // The library reads a URL: a space, '#' and '%' of a file name are escaped.
        {(home / "my #1 list%.txt").string(), "file://" + canonicalHome + "/my%20%231%20list%25.txt"},
        {"list.txt", std::nullopt},
        {(system / "hosts").string(), std::nullopt},
        {(home / "escape" / "hosts").string(), std::nullopt},
        {"ftp://lists.example/filter.txt", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(service_->customFilterSource(c.input), c.source);

        // The record grows across cases and across both requests of a case, so only the difference
        // from this point is meaningful.
        const auto before = supervisor_->calls().size();
        ui::CustomFilterToAdd add;
        add.set_url(c.input);
        auto added = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->confirmAddCustomFilter(add, r); });
        EXPECT_EQ(added.haserror(), !c.source);
        // An accepted source costs exactly one supervisor call; a refused one must be answered
        // with an error before the supervisor is reached.
        EXPECT_EQ(supervisor_->calls().size(), before + (c.source ? 1 : 0));

        ui::Path path;
        path.set_path(c.input);
        auto checked = callOnce<ui::FilterOrError>(executor_, [&](auto r) { service_->checkCustomFilter(path, r); });
        EXPECT_TRUE(checked.error());  // the fake fetches nothing
        // The supervisor must receive the resolved source and not the text the page sent. For "my
        // #1 list%.txt" that is the form with %20, %23 and %25.
        if (c.source) EXPECT_EQ(supervisor_->calls().back(), "fetchFilterMetadata " + *c.source);
    }
}

TEST_F(FiltersServiceTest, CheckShowsAPreviewAndInstallFailureIsNamed) {
    // The last number is the rule count. The date is 10:00 UTC on 1 May 2024, which the preview
    // must carry as 1714557600 seconds since 1970.
    supervisor_->metadata = flm::FilterMetadata{"Mine", "About", "2024-05-01T10:00:00Z", "1.0", "https://h", "", "",
                                                "", 42};
    ui::Path path;
    path.set_path("https://lists.example/a.txt");
    auto checked = callOnce<ui::FilterOrError>(executor_, [&](auto r) { service_->checkCustomFilter(path, r); });
    ASSERT_TRUE(checked.has_filter());
    // A preview is not installed yet, so its id is 0, but it is already placed in group 101, the
    // group the custom lists of the other tests use.
    EXPECT_EQ(checked.filter().id(), 0);
    EXPECT_EQ(checked.filter().group_id(), 101);
    EXPECT_EQ(checked.filter().time_updated(), 1714557600);
    EXPECT_EQ(checked.filter().rules_count(), 42);

    // The fake reports a failed install by returning the invalid id instead of throwing. The reply
    // must turn that into an error, and no blocker update may be requested.
    supervisor_->installResult = supervisor_->constants.invalidFilterId;
    ui::CustomFilterToAdd add;
    add.set_url("https://lists.example/a.txt");
    auto failed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->confirmAddCustomFilter(add, r); });
    EXPECT_EQ(failed.message(), "Failed to add custom filter cantInstallFilter");
    EXPECT_EQ(updater_->requests, 0);
    // The refusal's reason reaches the page.
    supervisor_->installFailure = "Refused to connect to https://lists.example/a.txt";
    failed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->confirmAddCustomFilter(add, r); });
    EXPECT_TRUE(failed.haserror());
    EXPECT_EQ(failed.message(), "Failed to add custom filter cantInstallFilter: Refused to connect to https://lists.example/a.txt");

    // A valid id decides the outcome: the test does not clear the failure text set above, yet the
    // reply must have no error. The message field must still be present on success.
    supervisor_->installResult = 1002;
    add.set_title("");
    auto installed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->confirmAddCustomFilter(add, r); });
    EXPECT_FALSE(installed.haserror());
    EXPECT_TRUE(installed.has_message());
    EXPECT_EQ(supervisor_->calls().back(), "installCustomFilter https://lists.example/a.txt []");
    // The count is still zero after the two failures, so this one request belongs to the
    // successful install.
    EXPECT_EQ(updater_->requests, 1);
}

// An address a web page offered through the subscribe link is checked and added as a list
// from elsewhere; one the user edited or typed is the user's. Without the record of what
// pages offered, none is the user's.
TEST_F(FiltersServiceTest, OnlyAnAddressNoWebPageOfferedIsTheUsersTyping) {
    using flm::ListAddressOrigin;
    auto offered = std::make_shared<OfferedSubscriptions>();
    // Only this exact address is on record; "mine.txt" on the same host and port differs in its
    // file name and therefore counts as typed.
    offered->add("http://127.0.0.1:8080/list.txt");
    PathPolicy paths;
    paths.grants = &grants_;
    const struct {
        std::shared_ptr<const OfferedSubscriptions> offered;
        std::string address;
        ListAddressOrigin origin;
    } cases[] = {
        {offered, "http://127.0.0.1:8080/list.txt", ListAddressOrigin::elsewhere},
        {offered, "http://127.0.0.1:8080/mine.txt", ListAddressOrigin::typedByUser},
        {nullptr, "http://127.0.0.1:8080/mine.txt", ListAddressOrigin::elsewhere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // Each case builds its own service because the record of offered addresses is fixed at
        // construction. The policy has no roots, which does not matter for web addresses.
        FiltersServiceImpl service(FiltersServiceDependencies{supervisor_, updater_, settings_, paths,
                                                              executor_.executor(), c.offered});
        ui::Path path;
        path.set_path(c.address);
        // Cleared before each of the two requests, so a value left by an earlier one cannot make a
        // missing origin look correct.
        supervisor_->lastOrigin.reset();
        callOnce<ui::FilterOrError>(executor_, [&](auto r) { service.checkCustomFilter(path, r); });
        EXPECT_EQ(supervisor_->lastOrigin, c.origin);
        ui::CustomFilterToAdd add;
        add.set_url(c.address);
        supervisor_->lastOrigin.reset();
        callOnce<ui::OptionalError>(executor_, [&](auto r) { service.confirmAddCustomFilter(add, r); });
        EXPECT_EQ(supervisor_->lastOrigin, c.origin);
    }
}

TEST_F(FiltersServiceTest, AnswersOnceWhenTheSupervisorThrows) {
    // The flag is raised again before each failing request. A metadata request has no error field
    // to fill, so its failure shows as an empty reply.
    supervisor_->throwOnNextCall = true;
    auto filters = callOnce<ui::Filters>(executor_, [&](auto r) { service_->getFiltersMetadata({}, r); });
    EXPECT_EQ(filters.filters_size(), 0);

    supervisor_->throwOnNextCall = true;
    ui::CustomFiltersToDelete remove;
    remove.add_filtersids(1001);
    auto removed = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->deleteCustomFilters(remove, r); });
    EXPECT_EQ(removed.message(), "Failed to delete custom filter filter database unavailable");

    supervisor_->throwOnNextCall = true;
    ui::FiltersUpdate update;
    auto updated = callOnce<ui::OptionalError>(executor_, [&](auto r) { service_->updateFilters(update, r); });
    EXPECT_TRUE(updated.haserror());

    // Made without the flag, this request shows that the service still reaches the supervisor
    // after three failures.
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->requestFiltersUpdate({}, r); });
    EXPECT_EQ(supervisor_->calls().back(), "filtersForceUpdate");
}

TEST(ReplyMappersTest, InternetDateTimes) {
    struct Case {
        const char* text;
        int64_t seconds;
    };
    // An offset is subtracted, so 12:00 at +02:00 equals 10:00 UTC, and a fraction is cut, so .75
    // adds nothing. Text without a zone, empty text, plain words and month 13 give 0.
    for (const auto& c : {Case{"2024-05-01T10:00:00Z", 1714557600}, Case{"2024-05-01T12:00:00+02:00", 1714557600},
                          Case{"2024-05-01T10:00:00.75Z", 1714557600}, Case{"2024-05-01T10:00:00", 0},
                          Case{"", 0}, Case{"yesterday", 0}, Case{"2024-13-01T10:00:00Z", 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(internetDateTimeSeconds(c.text), c.seconds);
    }
}

}  // namespace
}  // namespace tessiva::app::services
