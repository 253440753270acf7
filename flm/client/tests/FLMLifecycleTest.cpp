// Creation of the framework, seeding of the database folder, and transactions.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "flm/client/tests/ServiceFixture.h"

namespace tessiva::flm {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using M = MethodId;
using tessiva::testing::readFile;

class Lifecycle : public ServiceTest {};

// The first query creates the framework, and the fake records the configuration it was created
// with. The defaults handler seeds values that show which side wins: the timeout of 5 becomes
// 60000 and the constants are replaced, while the proxy mode, the local-URL flag and the 86400
// period come through unchanged.
TEST_F(Lifecycle, ConfigurationKeepsFrameworkDefaultsAndSetsOurs) {
    pb::Configuration defaults;
    defaults.set_request_timeout_ms(5);
    defaults.set_request_proxy_mode(pb::NO_PROXY);
    defaults.set_should_ignore_expires_for_local_urls(true);
    defaults.set_default_filter_list_expires_period_sec(86400);
    defaults.mutable_filters_compilation_policy()->add_constants("framework_default");
    // A serialized protobuf message is a plain run of fields, so appending raw bytes adds one more
    // field to it. The parser keeps unknown fields and writes them out after the known ones, which
    // is what the ends_with check below relies on.
    std::string bytes = encode(defaults) + std::string("\x98\x06\x01", 3);  // a field we do not know
    fake::setDefaultConfigurationHandler([bytes] { return okBytes(bytes); });
    // Creation happens on the first call that needs the framework, so the handler has to be in
    // place before this line.
    flm().getAllFilters();
    const auto sent = decode<pb::Configuration>(fake::initConfigurations().at(0)).value();
    EXPECT_EQ(sent.request_timeout_ms(), 60000);
    EXPECT_EQ(sent.request_proxy_mode(), pb::NO_PROXY);
    EXPECT_TRUE(sent.should_ignore_expires_for_local_urls());
    EXPECT_EQ(sent.default_filter_list_expires_period_sec(), 86400);
    EXPECT_EQ(sent.working_directory(), working.string());
    EXPECT_EQ(sent.locale(), "de");
    EXPECT_EQ(sent.metadata_url(), "https://filters.example/filters.json");
    EXPECT_EQ(sent.metadata_locales_url(), "https://filters.example/i18n.json");
    // Compares the whole list: appending to the defaults instead of replacing them would leave
    // "framework_default" in front and fail here.
    EXPECT_EQ(std::vector<std::string>(sent.filters_compilation_policy().constants().begin(),
                                       sent.filters_compilation_policy().constants().end()),
              std::vector<std::string>{"tessiva_ext"});
    EXPECT_EQ(sent.app_name(), "Tessiva");
    EXPECT_TRUE(encode(sent).ends_with(std::string("\x98\x06\x01", 3)));
    EXPECT_EQ(ScriptedFramework::methodsCalled().at(0), 14) << "the database is lifted up first";
}

// The call for the defaults succeeds but its bytes do not parse, so this covers the decode failure
// and not a failed call. Our own timeout is still applied, on top of a configuration that
// otherwise holds its unset values.
TEST_F(Lifecycle, UnreadableDefaultsFallBackToAnEmptyConfiguration) {
    fake::setDefaultConfigurationHandler([] { return okBytes("\x0F"); });
    flm().getAllFilters();
    const auto sent = decode<pb::Configuration>(fake::initConfigurations().at(0)).value();
    EXPECT_EQ(sent.request_timeout_ms(), 60000);
    EXPECT_EQ(sent.request_proxy_mode(), pb::USE_SYSTEM_PROXY);
}

// Three calls follow the failed creation, and each returns its neutral value: an empty list, an
// empty list, and 0. One recorded configuration and one fatal error show that the later calls
// neither try again nor notify the delegate again.
TEST_F(Lifecycle, FailedCreationIsFatalOnceAndNeverRetried) {
    fake::setInitHandler([](const std::string&) { return errorFlag(errorRecord("cannot open")); });
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_TRUE(flm().getAllFilters().empty());
    EXPECT_TRUE(flm().getTags().empty());
    EXPECT_EQ(flm().installCustomFilter("u", false, std::nullopt, std::nullopt), 0);
    EXPECT_EQ(delegate->fatalErrors, 1);
    EXPECT_EQ(fake::initConfigurations().size(), 1u);
    EXPECT_TRUE(logs.contains("flm/??? - Create FLM object in " + working.string() + ": "));
    EXPECT_TRUE(logs.contains("cannot open"));
    EXPECT_TRUE(logs.contains("flm/???: FLM is not initialized"));
    EXPECT_EQ(flm().databasePath(), (working / "???").string());
    EXPECT_EQ(flm().databaseName(), "flm/???");
    flm().updateFilters(true, true);
    // The queue must be drained before the check: otherwise a pass still waiting there would also
    // leave the outcomes empty and the test would prove nothing.
    flm().drainUpdateQueue();
    EXPECT_TRUE(delegate->outcomes.empty());
}

TEST_F(Lifecycle, FailedLiftUpIsFatalButTheFrameworkStaysInUse) {
    framework->fail(M::liftUpDatabase, "old schema");
    framework->respond(M::getStoredFiltersMetadata, storedList({stored(1)}));
    // Read before the first query, so the text found at the end must come from the lift-up that
    // getAllFilters sets off.
    EXPECT_EQ(flm().fatalErrorDescription(), "");
    EXPECT_EQ(flm().getAllFilters().size(), 1u);
    EXPECT_EQ(delegate->fatalErrors, 1);
    EXPECT_NE(flm().fatalErrorDescription().find("old schema"), std::string::npos) << flm().fatalErrorDescription();
}

// Builds its own FLM with a loader that points at a path that does not exist. It shares the
// fixture's delegate, but the fixture's own service is not used here, so the single fatal error
// belongs to this instance.
TEST_F(Lifecycle, MissingFrameworkLibraryIsFatal) {
    FLM::Environment env;
    env.loadFramework = [] { return FrameworkLibrary::load("/nonexistent/libtessiva_flm.so"); };
    env.clock = clock;
    FLM::Config cfg;
    cfg.dbDirPath = working.string();
    cfg.defaultDbDirPath = shipped.string();
    FLM broken(cfg, delegate, env);
    EXPECT_TRUE(broken.getAllFilters().empty());
    EXPECT_EQ(delegate->fatalErrors, 1);
}

struct SeedCase {
    std::string name;
    std::vector<std::string> existing;  // files in the working folder before
    bool force;
    // Expected outcome: true means the folder ends up holding the shipped database and none of the
    // other files listed in existing.
    bool replaced;
};

class Seeding : public ServiceTest, public ::testing::WithParamInterface<SeedCase> {};

// Every existing file gets a text with its own name in it, so a kept file can be told from a
// copied one. In ForceReplaces, "working bkflm_standard.db" has to turn into "shipped database".
TEST_P(Seeding, CopiesTheShippedDatabaseOnlyWhenNeeded) {
    for (const auto& name : GetParam().existing) writeFile(working / name, "working " + name);
    // True is expected whether or not a copy is made: the result says that a database is there,
    // not that it was replaced.
    EXPECT_TRUE(flm().ensureFiltersDbExists(GetParam().force));
    if (GetParam().replaced) {
        EXPECT_EQ(readFile(working / "bkflm_standard.db"), "shipped database");
        for (const auto& name : GetParam().existing) {
            // The database is skipped because the shipped copy has the same name. Any other old
            // file must be gone, since the folder is replaced as a whole and not merged with the
            // shipped one.
            if (name != "bkflm_standard.db") {
                EXPECT_FALSE(fs::exists(working / name)) << name;
            }
        }
    } else {
        for (const auto& name : GetParam().existing) EXPECT_EQ(readFile(working / name), "working " + name);
    }
    // The one entry allowed in the parent is the working folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(working.parent_path()), fs::directory_iterator()), 1)
        << "no staging or aside folder left behind";
}

// Whether a folder counts as having a database depends on file names alone. "notes.txt" does not
// count, so the folder is replaced, while "old.dbm" contains ".db" and is enough to keep it, even
// though bkflm_standard.db is not there. Force overrides this check.
INSTANTIATE_TEST_SUITE_P(All, Seeding,
                         ::testing::Values(SeedCase{"DatabaseKept", {"bkflm_standard.db"}, false, false},
                                           SeedCase{"OnlyTextReplaced", {"notes.txt"}, false, true},
                                           SeedCase{"ForceReplaces", {"bkflm_standard.db"}, true, true},
                                           SeedCase{"AnyDotDbNameCounts", {"old.dbm"}, false, false},
                                           SeedCase{"MissingFolderSeeded", {}, false, true}),
                         [](const auto& info) { return info.param.name; });

// Even a forced seeding must find its source before it touches the working folder; otherwise
// "notes.txt" would be lost with nothing to put in its place.
TEST_F(Lifecycle, MissingShippedFolderLeavesTheWorkingFolderAlone) {
    writeFile(working / "notes.txt", "keep");
    fs::remove_all(shipped);
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(flm().ensureFiltersDbExists(true));
    EXPECT_EQ(readFile(working / "notes.txt"), "keep");
    EXPECT_TRUE(logs.contains("There is neither a working database directory at " + working.string() +
                              " nor a default database directory at " + shipped.string()));
}

TEST_F(Lifecycle, FailedSeedingCopyLosesNothing) {
    writeFile(working / "bkflm_standard.db", "user data");
    auto ops = FileOperations::real();
    ops.copyTree = [](const fs::path&, const fs::path& to, std::error_code& ec) {
        // Creates the target before reporting the error, like a copy that ran out of space
        // partway, so that there is something to clean up. The count of one entry at the end shows
        // that it was removed.
        fs::create_directories(to);
        ec = std::make_error_code(std::errc::no_space_on_device);
    };
    service = makeService(ops);
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(flm().ensureFiltersDbExists(true));
    EXPECT_EQ(readFile(working / "bkflm_standard.db"), "user data");
    EXPECT_TRUE(logs.contains("Failed to copy default filters DB"));
    EXPECT_EQ(std::distance(fs::directory_iterator(working.parent_path()), fs::directory_iterator()), 1);
}

// The first query opens handle one; the forced seeding frees it and opens handle two. Both counts
// are read before the next query, so the reopening is part of ensureFiltersDbExists and is not
// left to a later call.
TEST_F(Lifecycle, ForcedSeedingReopensTheFramework) {
    flm().getAllFilters();
    EXPECT_TRUE(flm().ensureFiltersDbExists(true));
    EXPECT_EQ(fake::stats().handlesFreed, 1);
    EXPECT_EQ(fake::stats().handlesCreated, 2);
    flm().getAllFilters();
    EXPECT_EQ(fake::stats().callsOnDeadHandles, 0);
}

// Gives each test one open handle and two files with known content. The files are written after
// the first query, when seeding is already over; "custom.txt" is not part of what seeding checks
// for, so it shows whether a rollback brings back deleted files too.
class Transactions : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        flm().getAllFilters();  // seeds the working folder and opens the framework
        writeFile(working / "bkflm_standard.db", "before");
        writeFile(working / "custom.txt", "custom filter");
    }
};

// Changes one file and deletes the other, so restoring only what still exists would not pass. Just
// one handle is freed in all, which means that beginTransaction leaves the framework open and only
// the rollback closes it.
TEST_F(Transactions, RollbackRestoresExactContentAndReopensTheFramework) {
    ASSERT_TRUE(flm().beginTransaction());
    writeFile(working / "bkflm_standard.db", "after");
    fs::remove(working / "custom.txt");
    ASSERT_TRUE(flm().rollbackTransaction());
    EXPECT_EQ(readFile(working / "bkflm_standard.db"), "before");
    EXPECT_EQ(readFile(working / "custom.txt"), "custom filter");
    EXPECT_EQ(fake::stats().handlesFreed, 1) << "closed while its folder was replaced";
    EXPECT_EQ(fake::stats().handlesCreated, 2);
    flm().getAllFilters();
    EXPECT_EQ(fake::stats().callsOnDeadHandles, 0);
}

TEST_F(Transactions, CommitKeepsTheChange) {
    ASSERT_TRUE(flm().beginTransaction());
    writeFile(working / "bkflm_standard.db", "after");
    ASSERT_TRUE(flm().commitTransaction());
    EXPECT_EQ(readFile(working / "bkflm_standard.db"), "after");
    // With only the working folder left in the parent, the commit has not left a savepoint beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(working.parent_path()), fs::directory_iterator()), 1);
}

// The end of the manager is where a stop's outcome is known: a transaction still open
// is said to be undone at the next start, one that ended during the stop is not.
TEST_F(Transactions, OnlyATransactionStillOpenAtTheEndIsSaidToBeUndoneAtTheNextStart) {
    for (const bool committed : {true, false}) {
        SCOPED_TRACE(committed ? "committed during the stop" : "never ended");
        // A new capture for each pass, so a message from one pass cannot count in the other.
        tessiva::testing::ScopedLogCapture logs;
        ASSERT_TRUE(flm().beginTransaction());
        writeFile(working / "bkflm_standard.db", "after");
        if (committed) ASSERT_TRUE(flm().commitTransaction());
        // The message is written while the service is being destroyed, so the logs can be checked
        // only after this.
        service.reset();
        EXPECT_EQ(logs.contains("is still open as the filter-list manager ends: the next start undoes it from its "
                                "savepoint"),
                  !committed);
    }
}

TEST_F(Transactions, OneAtATime) {
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(flm().commitTransaction());
    EXPECT_FALSE(flm().rollbackTransaction());
    EXPECT_TRUE(logs.contains("bkflm_standard.db: No active transaction"));
    ASSERT_TRUE(flm().beginTransaction());
    // The refused second begin must not disturb the first transaction: the commit below still
    // succeeds.
    EXPECT_FALSE(flm().beginTransaction());
    EXPECT_TRUE(logs.contains("Already has active transaction"));
    EXPECT_TRUE(flm().commitTransaction());
}

// The same step of 1 on the clock gives no pass while the transaction is open and one pass after
// the rollback, so a restarted schedule does not first wait out its 3600.
TEST_F(Transactions, PauseARunningScheduleAndRestartIt) {
    framework->respond(M::getStoredFiltersMetadata, storedList({stored(1)}));
    flm().startPeriodicalUpdates(3600, 86400);
    ASSERT_TRUE(flm().beginTransaction());
    advanceAndDrain(1);
    EXPECT_TRUE(ScriptedFramework::callsTo(M::updateFilters).empty()) << "no pass while a transaction is open";
    ASSERT_TRUE(flm().rollbackTransaction());
    advanceAndDrain(1);
    EXPECT_EQ(ScriptedFramework::callsTo(M::updateFilters).size(), 1u);
    // Stopped before the second transaction begins, so the commit has no running schedule to
    // restart. The clock then moves 7200, twice the 3600 the schedule was started with, and the
    // count stays at one.
    flm().stopPeriodicalUpdates();
    ASSERT_TRUE(flm().beginTransaction());
    ASSERT_TRUE(flm().commitTransaction());
    advanceAndDrain(7200);
    EXPECT_EQ(ScriptedFramework::callsTo(M::updateFilters).size(), 1u) << "a stopped schedule stays stopped";
}

// beginTransaction pauses the schedule before it makes its backup. When the copy fails, no commit
// or rollback will follow to restart it, so the failing begin has to do that itself.
TEST_F(Transactions, FailedBackupRestartsTheSchedule) {
    auto ops = FileOperations::real();
    ops.copyTree = [](const fs::path&, const fs::path&, std::error_code& ec) {
        ec = std::make_error_code(std::errc::io_error);
    };
    service = makeService(ops);
    framework->respond(M::getStoredFiltersMetadata, storedList({stored(1)}));
    flm().startPeriodicalUpdates(3600, 86400);
    EXPECT_FALSE(flm().beginTransaction());
    advanceAndDrain(1);
    EXPECT_EQ(ScriptedFramework::callsTo(M::updateFilters).size(), 1u);
}

TEST_F(Transactions, RollbackSurvivesAFailureInTheMiddleOfTheSwap) {
    auto ops = FileOperations::real();
    auto realRename = ops.rename;
    // Shared, because the lambda is copied into the service while the test switches the flag on
    // later.
    auto failNext = std::make_shared<std::atomic<bool>>(false);
    ops.rename = [realRename, failNext](const fs::path& from, const fs::path& to, std::error_code& ec) {
        // Fails only renames whose source is a savepoint. Other renames still work, so the
        // rollback can put the working folder back after the savepoint could not be moved into its
        // place.
        if (failNext->load() && from.filename().string().find(".savepoint-") != std::string::npos) {
            ec = std::make_error_code(std::errc::io_error);
            return;
        }
        realRename(from, to, ec);
    };
    service = makeService(ops);
    flm().getAllFilters();
    ASSERT_TRUE(flm().beginTransaction());
    writeFile(working / "bkflm_standard.db", "after");
    // Switched on only after beginTransaction, so that the savepoint is made normally and the
    // failure falls in the rollback.
    failNext->store(true);
    EXPECT_FALSE(flm().rollbackTransaction());
    EXPECT_EQ(readFile(working / "bkflm_standard.db"), "after") << "the working folder is whole, not missing";
    EXPECT_EQ(readFile(working / "custom.txt"), "custom filter");
    flm().getAllFilters();
    EXPECT_EQ(fake::stats().callsOnDeadHandles, 0);
    // A failed rollback still ends the transaction, so there is nothing left to commit.
    EXPECT_FALSE(flm().commitTransaction()) << "the transaction is closed";
}

// The delegate calls back into the service from inside onFatalError, both for the schedule and for
// a query. If that query tried to create the framework again, it would fail again and re-enter the
// delegate; the count of one shows that it does not.
TEST_F(Transactions, FailedReopenAfterRollbackIsFatalAndTheDelegateMayCallBack) {
    struct CallingBack : RecordingDelegate {
        FLM* flm = nullptr;
        void onFatalError(FLMProtocol& service) override {
            RecordingDelegate::onFatalError(service);
            flm->stopPeriodicalUpdates();  // takes the service's lock: must not deadlock
            flm->getTags();
        }
    };
    auto callingBack = std::make_shared<CallingBack>();
    callingBack->flm = &flm();
    delegate = callingBack;
    flm().setDelegate(callingBack);
    ASSERT_TRUE(flm().beginTransaction());
    // Set once the framework is open and the transaction has begun, so the only creation it can
    // break is the reopening inside the rollback.
    fake::setInitHandler([](const std::string&) { return errorFlag(errorRecord("locked")); });
    // True although the reopening fails: the result tells about the files, and the lost framework
    // is reported through the delegate.
    EXPECT_TRUE(flm().rollbackTransaction());
    EXPECT_EQ(callingBack->fatalErrors, 1);
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_TRUE(flm().getAllFilters().empty());
    EXPECT_TRUE(logs.contains("FLM is not initialized"));
}

TEST_F(Transactions, RollbackWaitsForACallInFlight) {
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future can be copied into the handler, which a plain future cannot.
    auto releaseFuture = release.get_future().share();
    framework->on(M::getAllTags, [&entered, releaseFuture](const std::string&) {
        entered.set_value();
        releaseFuture.wait();
        return fake::Answer{};
    });
    ASSERT_TRUE(flm().beginTransaction());
    std::thread caller([this] { flm().getTags(); });
    // Makes sure the call is already inside the framework before the rollback starts; otherwise
    // the rollback could get there first and have nothing to wait for.
    entered.get_future().wait();
    auto rollback = std::async(std::launch::async, [this] { return flm().rollbackTransaction(); });
    EXPECT_EQ(rollback.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the swap waits for the call that uses the folder";
    EXPECT_EQ(fake::stats().handlesFreed, 0);
    // Must come before the join and the get: both depend on the blocked call returning and would
    // otherwise wait forever.
    release.set_value();
    caller.join();
    EXPECT_TRUE(rollback.get());
    EXPECT_EQ(fake::stats().handlesFreed, 1);
}

}  // namespace
}  // namespace tessiva::flm
