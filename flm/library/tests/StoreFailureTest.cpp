// Failures of the database underneath: a lock held by another process, a disk that
// fills up mid-write, a layout from an older or newer build.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <csignal>

#include "flm/library/Error.h"
#include "flm/library/Manager.h"
#include "flm/library/Schema.h"
#include "flm/library/tests/OlderLayout.h"
#include "flm/schema/Codec.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm::library {
namespace {

using ::tessiva::flm::decode;
using ::tessiva::flm::encode;

// With `liftUp` false, a database of an older layout is opened as it is, until a test asks for the
// migration itself.
pb::Configuration configIn(const std::filesystem::path& dir, bool liftUp = true) {
    pb::Configuration c;
    c.set_working_directory(dir.string());
    c.set_auto_lift_up_database(liftUp);
    return c;
}

// Returns the id given to the new list. A refused install leaves as an FlmError thrown by `call`,
// before the answer is decoded, which is what lets `failureOf` wrap this helper.
int32_t installFromText(Manager& m, const std::string& body) {
    pb::InstallCustomFilterFromStringRequest r;
    r.set_download_url("https://lists.example/mine.txt");
    r.set_filter_body(body);
    r.set_is_enabled(true);
    return decode<pb::InstallCustomFilterFromStringResponse>(m.call(22, encode(r)))->filter_list().id();
}

// The count includes the user rules list, so a store with one installed list gives 2.
size_t filterCount(Manager& m) {
    return decode<pb::GetStoredFiltersMetadataResponse>(m.call(5, ""))->filter_lists_size();
}

// Only FlmError is turned into its record; another exception goes on to fail the test. If nothing
// is thrown, the failure is noted and an empty record returned, so the caller's expectations still
// run.
pb::BKOuterError failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const FlmError& e) {
        return e.record();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

TEST(StoreFailureTest, ALockedDatabaseAnswersBusyAndLosesNothing) {
    ::tessiva::testing::TempDir dir{"flm-store"};
    Manager::Options options;
    // Keeps the test short: the call gives up on the lock after 20 ms.
    options.database.busyTimeout = std::chrono::milliseconds(20);
    Manager m(configIn(dir.path()), options);
    const int32_t id = installFromText(m, "||a.example^\n");

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "bkflm_standard.db").c_str(), &other), SQLITE_OK);
    // SQLite locks work between connections, so a second connection in this process stands in for
    // another process.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    pb::EnableFilterListsRequest disable;
    disable.add_ids(id);
    const auto error = failureOf([&] { m.call(1, encode(disable)); });
    EXPECT_TRUE(error.has_database_busy()) << error.message();
    // The lock must be gone before the checks below, which use the same manager again.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    pb::GetStoredFilterMetadataByIdRequest get;
    get.set_id(id);
    EXPECT_TRUE(decode<pb::GetStoredFilterMetadataByIdResponse>(m.call(6, encode(get)))->filter_list().is_enabled());
    // The very request that was refused now changes one list, so the busy answer left the manager
    // usable.
    EXPECT_EQ(decode<pb::EnableFilterListsResponse>(m.call(1, encode(disable)))->count(), 1);
}

// The file-size limit makes the kernel refuse the write the way a full disk does.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // By default SIGXFSZ ends the process. Once it is ignored, a write past the limit fails
        // with an error that SQLite can report.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        // Only the soft limit is lowered. The hard limit stays, so an unprivileged process can
        // raise the soft one again in the destructor.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(StoreFailureTest, AFullDiskAnswersDiskFullAndLosesNothing) {
    ::tessiva::testing::TempDir dir{"flm-store"};
    Manager m(configIn(dir.path()));
    const int32_t id = installFromText(m, "||kept.example^\n");
    std::string big;
    // Each line has 16 fixed characters plus the digits of `i`, about 1.25 million bytes in all,
    // against a limit of 262144 bytes per file.
    for (int i = 0; i < 60000; ++i) big += "||host" + std::to_string(i) + ".example^\n";

    pb::BKOuterError error;
    {
        // The limit holds for the whole process, so its scope covers the failing install alone;
        // the later install needs the room back.
        FileSizeLimit limit(256 * 1024);
        error = failureOf([&] { installFromText(m, big); });
    }
    EXPECT_TRUE(error.has_disk_full()) << error.message();
    EXPECT_EQ(filterCount(m), 2u);  // the user rules and the first list
    pb::GetFilterRulesAsStringsRequest get;
    get.add_ids(id);
    EXPECT_EQ(decode<pb::GetFilterRulesAsStringsResponse>(m.call(25, encode(get)))->rules_list(0).rules(), "||kept.example^\n");
    installFromText(m, "||after.example^\n");  // the store writes again once there is room
    EXPECT_EQ(filterCount(m), 3u);
}

TEST(StoreFailureTest, AnOlderLayoutIsLiftedUpKeepingItsData) {
    ::tessiva::testing::TempDir dir{"flm-store"};
    int32_t id = 0;
    {
        // The manager's scope ends before the database is edited through a separate connection.
        Manager m(configIn(dir.path()));
        id = installFromText(m, "||old.example^\n");
    }
    {
        // Back to the first layout, as an older build left it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
        // For version 1 the helper runs its undo steps 4, 3, 2 and 1, then sets `user_version` to
        // 1.
        ASSERT_EQ(sqlite3_exec(db, testing::backToLayout(1).c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Automatic migration is off, so version 1 can still be seen before method 14 lifts the
    // database up.
    Manager m(configIn(dir.path(), false));
    EXPECT_EQ(decode<pb::GetDatabaseVersionResponse>(m.call(21, ""))->version(), 1);
    m.call(14, "");
    EXPECT_EQ(decode<pb::GetDatabaseVersionResponse>(m.call(21, ""))->version(), currentSchemaVersion());
    pb::GetFilterRulesAsStringsRequest get;
    get.add_ids(id);
    EXPECT_EQ(decode<pb::GetFilterRulesAsStringsResponse>(m.call(25, encode(get)))->rules_list(0).rules(), "||old.example^\n");
}

TEST(StoreFailureTest, ANewerLayoutIsRefusedUntouched) {
    ::tessiva::testing::TempDir dir{"flm-store"};
    { Manager m(configIn(dir.path())); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
    // Only the version number changes, the tables stay as they were. It has to be higher than
    // `currentSchemaVersion()`.
    sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    const auto error = failureOf([&] { Manager m(configIn(dir.path())); });
    EXPECT_TRUE(error.has_invalid_configuration()) << error.message();
    ASSERT_EQ(sqlite3_open((dir / "bkflm_standard.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    // Reading 99 back through a plain connection shows that the refused start did not write its
    // own version over it.
    EXPECT_EQ(sqlite3_column_int(st, 0), 99);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST(StoreFailureTest, AnUnwritableWorkingDirectoryIsReported) {
    ::tessiva::testing::TempDir dir{"flm-store"};
    ::tessiva::testing::writeFile(dir / "file", "x");
    // A regular file stands where a parent folder is needed, so the folder cannot be created even
    // by root, whom permission bits would not stop.
    const auto error = failureOf([&] { Manager m(configIn(dir / "file" / "db")); });
    EXPECT_TRUE(error.has_path_not_found() || error.has_other()) << error.message();
}

}  // namespace
}  // namespace tessiva::flm::library
