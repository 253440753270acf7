// The supervisor over the real filter-list manager client and the bundled framework
// library: the first run on the offline catalogue, a metadata pull from a loopback
// catalogue, the developer configuration's periods and a reset.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>

#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/supervisor/tests/LibraryManager.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "flm/client/FLM.h"
#include "flm/library/tests/LoopbackServer.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace test_fakes;
using flm::library::testing::LoopbackServer;
using tessiva::testing::eventually;
using tessiva::testing::ScopedLogCapture;

// Each call of `supervisor()` builds a new one over the same storage fake, bus, settings and group
// folder. A test plays a second start of the app by calling it again.
class SupervisorWithLibraryTest : public ::testing::Test {
protected:
    std::shared_ptr<flm::FLM> manager(const std::string& shipped, const std::string& metadataUrl) {
        return libraryManager(group.path() / "filters", shipped, metadataUrl, clock);
    }
    // The update service gets the same manager as the supervisor, and reads its mode from the
    // fixture's settings rather than from a fake.
    std::shared_ptr<FiltersSupervisorImpl> supervisor(std::shared_ptr<flm::FLM> manager) {
        FiltersSupervisorDependencies d;
        d.safariFiltersStorage = storage;
        d.safariFiltersUpdater = std::make_shared<FakeSafariUpdater>(journal);
        d.filtersUpdateService =
            std::make_shared<FiltersUpdateServiceImpl>(manager, std::make_shared<FiltersUpdateModeProviderImpl>(settings.settings));
        d.filtersManager = manager;
        d.userSettingsService = settings.service;
        d.eventBus = bus;
        d.mailFiltersUpdater = std::make_shared<MailFiltersUpdaterNoOp>();
        FiltersSupervisorEnvironment env;
        env.groupRoot = group.path();
        env.preferredLanguages = [] { return std::set<std::string>{"en"}; };
        // Looks the number up at each call, so a test may fill `developer` after the supervisor is
        // made. The lambda keeps `this`: the supervisor must not outlive the fixture.
        env.developerNumber = [this](DevConfigProperty p) -> std::optional<double> {
            auto it = developer.find(p);
            if (it == developer.end()) return std::nullopt;
            return it->second;
        };
        env.clock = clock;
        return FiltersSupervisorImpl::create(std::move(d), std::move(env));
    }
    template <class T>
    T run(runtime::Task<T> task) {
        return runtime::blockOn(runtime::poolExecutor(), std::move(task));
    }

    // Stands before the other members, so the folder is removed after they are destroyed.
    tessiva::testing::TempDir group{"pipeline-flm"};
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeSafariFiltersStorage> storage = std::make_shared<FakeSafariFiltersStorage>(journal);
    std::shared_ptr<RecordingEventBus> bus = std::make_shared<RecordingEventBus>();
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::map<DevConfigProperty, double> developer;
    SettingsFixture settings;
};

TEST_F(SupervisorWithLibraryTest, FirstRunOnTheOfflineCatalogueEnablesTheDefaultFilterOnce) {
    // The test starts no server for this address, so the filters it sees have to come from the
    // seed folder.
    auto flm = manager(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
    auto first = supervisor(flm);
    const auto all = run(first->getAllFilters());
    ASSERT_GE(all.size(), 7u);
    for (const auto& f : all) {
        // The user-rules entry is listed among the filters, but it is no catalogue list, so
        // nothing is claimed about it here.
        if (f.filterId != flm->constants().userRulesId) {
            EXPECT_TRUE(f.isInstalled) << f.filterId;
        }
    }
    auto enabled = run(first->getEnabledFilterIds());
    // Removes the user-rules id, so the comparison holds whether or not that entry counts as
    // enabled.
    std::erase(enabled, flm->constants().userRulesId);
    EXPECT_EQ(enabled, std::vector<int64_t>{2});
    const auto active = run(first->getActiveRulesInfo());
    // An enabled id alone could come with an empty list; the rule count shows that the list's full
    // text was loaded.
    EXPECT_TRUE(std::any_of(active.begin(), active.end(),
                            [](const flm::ActiveFilterInfo& a) { return a.filterId == 2 && a.rules.size() > 50000; }));

    // The user switches the default off; the next start does not switch it on again.
    run(first->setFilters({2}, false));
    // Opened after the first start, so the install message of that start cannot be mistaken for
    // one of the second.
    ScopedLogCapture log;
    auto second = supervisor(flm);
    EXPECT_FALSE(log.contains("Installing index filters"));
    enabled = run(second->getEnabledFilterIds());
    std::erase(enabled, flm->constants().userRulesId);
    EXPECT_TRUE(enabled.empty());
}

// Builds the catalogue JSON with download addresses on the given server. Filter 2 carries tag 1,
// "recommended"; filter 4 carries no tags, which is what the checks on the recommended ids rely
// on.
std::string catalogue(const LoopbackServer& s, bool withNewFilter) {
    std::string filters = R"({"filterId": 2, "groupId": 1, "name": "Ads", "downloadUrl": ")" + s.url("/ads.txt") +
                          R"(", "tags": [1]})";
    if (withNewFilter) {
        filters += R"(, {"filterId": 4, "groupId": 1, "name": "More", "downloadUrl": ")" + s.url("/more.txt") + R"("})";
    }
    return R"({"groups": [{"groupId": 1, "groupName": "Ad blocking"}], "tags": [{"tagId": 1, "keyword": "recommended"}],
               "filters": [)" + filters + "]}";
}

// The first pull sets the known state with filter 2 alone. The catalogue then gains filter 4 and
// the second pull has to report it.
TEST_F(SupervisorWithLibraryTest, MetadataPullInstallsNewCatalogueFiltersAndPostsTheIndex) {
    LoopbackServer server;
    server.set("/filters.json", catalogue(server, false));
    server.set("/ads.txt", "! Title: Ads\n||ads.example^\n");
    server.set("/more.txt", "! Title: More\n||more.example^\n");
    tessiva::testing::TempDir shipped{"pipeline-shipped"};
    auto flm = manager(shipped.path().string(), server.url("/filters.json"));
    auto s = supervisor(flm);
    flm->updateFilters(true, true);
    flm->drainUpdateQueue();
    // Counts over a copy of the events posted so far, so it can be called repeatedly while more
    // arrive.
    auto pulls = [&] {
        const auto events = bus->all();
        return std::count_if(events.begin(), events.end(),
                             [](const PostedEvent& e) { return e.event == AppEvent::filtersMetadataUpdated; });
    };
    // Waiting for exactly one event before the catalogue changes keeps the two pulls apart;
    // otherwise the first could already see filter 4.
    ASSERT_TRUE(eventually([&] { return pulls() == 1; }));
    server.set("/filters.json", catalogue(server, true));
    flm->updateFilters(true, true);
    flm->drainUpdateQueue();
    ASSERT_TRUE(eventually([&] { return pulls() == 2; }));
    // The loop overwrites `index` at each match and so ends with the payload of the second pull.
    // The assertion before it makes sure there is one to read.
    FiltersIndexRef index;
    for (const auto& e : bus->all()) {
        if (e.event == AppEvent::filtersMetadataUpdated) index = std::any_cast<FiltersIndexRef>(*e.payload);
    }
    EXPECT_EQ(index->filtersByGroups().at(1), (std::vector<int64_t>{2, 4}));
    // Filter 4 is in the group but not here, because its catalogue entry has no tag.
    EXPECT_EQ(index->recommendedFiltersIdsByGroupDict().at(1), std::vector<int64_t>{2});
    // A filter that appears in a later pull is installed but left off: the user has not chosen it.
    EXPECT_TRUE(flm->isIndexFilterInstalled(4));
    EXPECT_FALSE(flm->isFilterEnabled(4));
    EXPECT_EQ(bus->names().front(), AppEvent::filtersUpdateStarted);
}

TEST_F(SupervisorWithLibraryTest, DeveloperPeriodsReachTheManagersTimer) {
    // Both values differ from the 3600 and 86400 seconds that the update service passes by itself,
    // so finding them in the log proves that the developer configuration won.
    developer[DevConfigProperty::filtersTimerCheckPeriod] = 120;
    developer[DevConfigProperty::filtersFullUpdatePeriod] = 500;
    auto flm = manager(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
    auto s = supervisor(flm);
    // Opened before `start()`, at debug level, so that the scheduling line is captured.
    ScopedLogCapture log(LogLevel::debug);
    s->start();
    // The timer may be scheduled after `start()` has returned, so the test polls for the line.
    ASSERT_TRUE(eventually([&] { return log.contains("Scheduled update timer to start in"); }));
    EXPECT_TRUE(log.contains("with period 120.0 secs, full update period 500.0"));
    s->stop();
}

// The `logs` folder is a sibling of the database folder; it would vanish too if the reset cleared
// the whole group folder.
TEST_F(SupervisorWithLibraryTest, ResetRemovesTheDatabaseFolderAndNothingElse) {
    std::filesystem::create_directories(group.path() / "logs");
    auto flm = manager(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
    auto s = supervisor(flm);
    // Without this, the check that the folder is gone would also pass if no database had ever been
    // made.
    ASSERT_TRUE(std::filesystem::exists(flm->databasePath()));
    run(s->reset());
    EXPECT_FALSE(std::filesystem::exists(group.path() / "filters"));
    EXPECT_TRUE(std::filesystem::exists(group.path() / "logs"));
    EXPECT_EQ(journal->count("storage.resetStorage"), 1u);
}

// A database left damaged by a crash or a full disk is set aside, the seed takes its
// place and the first-run defaults run again; user rules come over where readable.
struct DamageCase {
    // Serves twice: `damage()` picks the kind of damage by it, and it becomes the suffix of the
    // test's name.
    const char* name;
    bool userRulesReadable;
    bool customFilterReadable;
};

class DamagedDatabase : public SupervisorWithLibraryTest, public ::testing::WithParamInterface<DamageCase> {
protected:
    // Changes the file in place, so no manager of the test may still be using it. A failed
    // assertion in here leaves only this function, not the calling test.
    static void damage(const std::filesystem::path& db, const std::string& how) {
        if (how == "catalogueDeleted") {
            // A sound SQLite file whose catalogue rows are gone: the user's own rows stay.
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
            // Spares custom lists and rows with a negative id, so SQLite can still read the file
            // although the catalogue is gone.
            EXPECT_EQ(sqlite3_exec(handle, "DELETE FROM filter WHERE filter_id >= 0 AND is_custom = 0", nullptr,
                                   nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(handle);
            return;
        }
        std::string bytes = testing::readFile(db);
        if (how == "emptied") {
            bytes.clear();
        } else if (how == "halved") {
            bytes.resize(bytes.size() / 2);
        } else if (how == "scribbled") {
            // One page in the middle, inside the big filter lists' text, overwritten.
            std::mt19937 random(5);
            // Starts two fifths into the file, rounded down to a multiple of 4096. For 1,000,000
            // bytes that is 400,000 / 4096 = 97 whole pages, so bytes 397,312 to 401,407 are
            // overwritten. The fixed seed gives the same bytes on each run.
            const size_t page = (bytes.size() * 2 / 5) / 4096 * 4096;
            for (size_t i = page; i < page + 4096 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(random());
        } else {
            // Taken for "randomised", and also for a name that matches no branch above.
            std::mt19937 random(11);
            for (char& c : bytes) c = static_cast<char>(random());
        }
        testing::writeFile(db, bytes);
    }
};

TEST_P(DamagedDatabase, IsSetAsideAndTheSeedTakesItsPlace) {
    const auto db = group.path() / "filters" / "bkflm_standard.db";
    {
        // The inner scope ends the first manager and supervisor before the file is edited, as if
        // the app had quit.
        auto flm = manager(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
        auto first = supervisor(flm);
        run(first->saveUserRules(std::string("||mine.example^\n||also-mine.example^")));
        ASSERT_GT(flm->installCustomFilterFromString("https://lists.example/mine.txt", std::chrono::system_clock::now(),
                                                     true, false, "! Title: Mine\n||custom.example^\n", "Mine",
                                                     std::nullopt),
                  0);
        run(first->setFilters({2}, false));  // a choice of the user's that the seed does not hold
    }
    // As a list the user chose on this computer: the addresses it had stay reachable, and it keeps them.
    const auto reachesItsLocalAddress = [](const std::filesystem::path& file, const std::string& before = "") {
        // Runs `before` and the count in a single call. An UPDATE returns no rows, so the callback
        // fires only for the count. The result is "1" when exactly one custom list has the
        // addresses, and stays empty if opening or the query fails. SQLite wants the handle closed
        // even after a failed open.
        sqlite3* handle = nullptr;
        std::string value;
        if (sqlite3_open(file.c_str(), &handle) == SQLITE_OK)
            sqlite3_exec(handle, (before + "SELECT count(*) FROM filter WHERE is_custom = 1 AND own_local_addresses = '127.0.0.1,::1'").c_str(),
                         [](void* out, int, char** values, char**) {
                             *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                             return 0;
                         },
                         &value, nullptr);
        sqlite3_close(handle);
        return value;
    };
    ASSERT_EQ(reachesItsLocalAddress(db, "UPDATE filter SET own_local_addresses = '127.0.0.1,::1' WHERE is_custom = 1; "), "1");
    damage(db, GetParam().name);
    // Taken after the damage, to prove later that the file set aside is byte for byte the one that
    // was found.
    const std::string damaged = testing::readFile(db);

    ScopedLogCapture log;
    auto flm = manager(TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json");
    auto next = supervisor(flm);
    EXPECT_TRUE(log.contains("The filter database " + db.string() + " is damaged (")) << GetParam().name;
    EXPECT_FALSE(log.contains("Fatal error"));

    // The damaged file is kept, next to the working folder, with a time stamp.
    std::vector<std::filesystem::path> aside;
    for (const auto& entry : std::filesystem::directory_iterator(group.path())) {
        // `rfind` with position 0 is a prefix test; the new `filters` folder does not match it.
        if (entry.path().filename().string().rfind("filters.damaged-", 0) == 0) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::readFile(aside[0] / "bkflm_standard.db"), damaged);

    // The catalogue is known again and the default filter is on, as on a first start.
    EXPECT_GE(run(next->getAllFilters()).size(), 7u);
    auto enabled = run(next->getEnabledFilterIds());
    // Searches instead of comparing the whole list, because a custom list that was carried over
    // may be enabled as well. The user had switched filter 2 off, so finding it on shows that the
    // seed's defaults were applied anew.
    EXPECT_NE(std::find(enabled.begin(), enabled.end(), 2), enabled.end());
    const auto active = run(next->getActiveRulesInfo());
    EXPECT_TRUE(std::any_of(active.begin(), active.end(),
                            [](const flm::ActiveFilterInfo& a) { return a.filterId == 2 && a.rules.size() > 50000; }));
    const std::string userRules = run(next->getUserRulesAsString());
    if (GetParam().userRulesReadable) {
        EXPECT_NE(userRules.find("||mine.example^"), std::string::npos);
        EXPECT_NE(userRules.find("||also-mine.example^"), std::string::npos);
    } else {
        // Looks for the part both rules share, so neither may have come through.
        EXPECT_EQ(userRules.find("mine.example"), std::string::npos);
    }
    if (GetParam().customFilterReadable) {
        const auto all = run(next->getAllFilters());
        const auto mine = std::find_if(all.begin(), all.end(), [](const flm::FilterInfo& f) { return f.isCustom; });
        ASSERT_NE(mine, all.end());
        EXPECT_EQ(mine->name, "Mine");
        // Without `before` this only reads, so the "1" must come from the row copied into the new
        // database.
        EXPECT_EQ(reachesItsLocalAddress(db), "1") << "carried over as it was";
        EXPECT_TRUE(std::any_of(active.begin(), active.end(), [&](const flm::ActiveFilterInfo& a) {
            // Matches by the id the list has now; the test does not require it to equal the one
            // given at installation.
            return a.filterId == mine->filterId &&
                   std::find(a.rules.begin(), a.rules.end(), "||custom.example^") != a.rules.end();
        }));
    }
}

// One lost page or deleted catalogue rows leave the user's own rows readable, so those two cases
// expect them back. The emptied, halved and randomised files expect nothing to be recovered.
INSTANTIATE_TEST_SUITE_P(Kinds, DamagedDatabase,
                         ::testing::Values(DamageCase{"emptied", false, false}, DamageCase{"halved", false, false},
                                           DamageCase{"scribbled", true, true}, DamageCase{"randomised", false, false},
                                           DamageCase{"catalogueDeleted", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessiva::app
