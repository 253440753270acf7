/*
 * Exercises the directory savepoint against real files in a temporary folder. A test takes a
 * snapshot, begins a transaction, changes the folder, then commits or rolls back and compares the
 * result with the snapshot. It also looks at what lies beside the folder, since the backups are
 * kept there. Failures are produced by replacing single file operations, and a killed program by
 * dropping a savepoint object with its transaction open and letting a new object repair the
 * folder.
 */
#include "flm/client/FilesystemDirectorySavepoint.h"

#include <gtest/gtest.h>

#include <map>

#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::flm {
namespace {

namespace fs = std::filesystem;
using tessiva::testing::readFile;
using tessiva::testing::writeFile;

// Every file under a folder with its content, for exact comparisons.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Relative keys keep two snapshots comparable even when they are taken of folders in
        // different places, such as the replaced folder and the working one.
        const auto rel = fs::relative(entry.path(), folder).string();
        // Folders get an entry too, so one that is lost or left over shows up even when it is
        // empty.
        out[rel] = entry.is_regular_file() ? readFile(entry.path()) : "<dir>";
    }
    return out;
}

// The fixture's temporary folder holds nothing but the working folder, so any name returned here
// is a backup or some other leftover.
std::vector<std::string> siblingsOf(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder.parent_path())) {
        if (entry.path() != folder) out.push_back(entry.path().filename().string());
    }
    return out;
}

// The check handed to restoreLeftovers. An empty optional reports no damage, so these tests depend
// on how a backup was left behind and not on what its database holds.
std::optional<std::string> everyBackupWhole(const fs::path&) { return std::nullopt; }

class Savepoint : public ::testing::Test {
protected:
    void SetUp() override {
        // The working folder lies one level below the temporary one, which keeps its siblings
        // inside the temporary folder as well.
        folder = dir / "flm";
        fs::create_directories(folder / "sub");
        writeFile(folder / "bkflm_standard.db", "version 1");
        writeFile(folder / "sub" / "rules.txt", "||a^\n");
    }
    // Makes one change of each kind: a file rewritten, a file deleted and a file added. A rollback
    // that merely copied the old files back over the folder would leave new.txt behind and fail
    // the comparison.
    void change() {
        writeFile(folder / "bkflm_standard.db", "version 2");
        fs::remove(folder / "sub" / "rules.txt");
        writeFile(folder / "new.txt", "new");
    }

    tessiva::testing::TempDir dir;
    fs::path folder;
};

TEST_F(Savepoint, RollbackRestoresExactContentAndLeavesNothingBehind) {
    FilesystemDirectorySavepoint savepoint(folder);
    const auto before = snapshot(folder);
    ASSERT_TRUE(savepoint.begin());
    change();
    ASSERT_TRUE(savepoint.rollback());
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_TRUE(siblingsOf(folder).empty());
    EXPECT_EQ(savepoint.depth(), 0u);
}

TEST_F(Savepoint, CommitKeepsTheChangeAndDropsTheBackup) {
    FilesystemDirectorySavepoint savepoint(folder, "filters");
    tessiva::testing::ScopedLogCapture logs;
    ASSERT_TRUE(savepoint.begin());
    EXPECT_EQ(siblingsOf(folder).size(), 1u) << "the backup is a sibling, on the same file system";
    change();
    const auto changed = snapshot(folder);
    ASSERT_TRUE(savepoint.commit());
    EXPECT_EQ(snapshot(folder), changed);
    EXPECT_TRUE(siblingsOf(folder).empty());
    EXPECT_TRUE(logs.contains("Begun \"filters\" content changing"));
    EXPECT_TRUE(logs.contains("Commit \"filters\" content changing"));
}

TEST_F(Savepoint, NestedBeginsRollBackToTheNewest) {
    FilesystemDirectorySavepoint savepoint(folder);
    ASSERT_TRUE(savepoint.begin());
    writeFile(folder / "bkflm_standard.db", "version 2");
    // Taken before the second begin, this is the state the inner rollback has to bring back:
    // "version 2", not "version 1".
    const auto second = snapshot(folder);
    ASSERT_TRUE(savepoint.begin());
    writeFile(folder / "bkflm_standard.db", "version 3");
    ASSERT_TRUE(savepoint.rollback());
    EXPECT_EQ(snapshot(folder), second);
    // The outer transaction is still open, with its own backup.
    EXPECT_EQ(savepoint.depth(), 1u);
}

TEST_F(Savepoint, CommitOrRollbackBeforeBegin) {
    tessiva::testing::ScopedLogCapture logs;
    FilesystemDirectorySavepoint savepoint(folder);
    EXPECT_FALSE(savepoint.commit());
    EXPECT_FALSE(savepoint.rollback());
    EXPECT_TRUE(logs.contains("Call `commit` before `begin`"));
    EXPECT_TRUE(logs.contains("Call `rollback` before `begin`"));
}

TEST_F(Savepoint, FailedMoveInMidSwapKeepsTheCurrentFolder) {
    // The rename of the backup into place fails after the folder was moved aside.
    auto ops = FileOperations::real();
    // The original function is copied out first, because the replacement below calls it; calling
    // ops.rename there would call the replacement itself.
    auto realRename = ops.rename;
    ops.rename = [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
        // Only a move of a backup onto the working folder fails. Moving the folder aside, and
        // moving it back under a name without that part, go through to the real rename.
        if (to == folder && from.filename().string().find(".savepoint-") != std::string::npos) {
            ec = std::make_error_code(std::errc::no_space_on_device);
            return;
        }
        realRename(from, to, ec);
    };
    FilesystemDirectorySavepoint savepoint(folder, std::nullopt, ops);
    ASSERT_TRUE(savepoint.begin());
    change();
    const auto changed = snapshot(folder);
    tessiva::testing::ScopedLogCapture logs;
    EXPECT_FALSE(savepoint.rollback());
    EXPECT_EQ(snapshot(folder), changed) << "nothing of the working folder is lost";
    EXPECT_TRUE(logs.contains("Can't rollback"));
    EXPECT_EQ(siblingsOf(folder).size(), 1u) << "the backup stays for a later repair";
}

TEST_F(Savepoint, FailedCopyOrSyncLeavesNoHalfBackup) {
    const auto failing = [](const fs::path&, std::error_code& ec) { ec = std::make_error_code(std::errc::io_error); };
    auto copyFails = FileOperations::real();
    // Leaves a folder with one file before reporting the error, so that begin has something to
    // clear away.
    copyFails.copyTree = [](const fs::path& from, const fs::path& to, std::error_code& ec) {
        fs::create_directories(to);
        writeFile(to / "partial", "x");
        (void)from;
        ec = std::make_error_code(std::errc::io_error);
    };
    // A copy not on the disk must never get the name of a backup to restore.
    auto syncFails = FileOperations::real();
    syncFails.syncTree = failing;
    // Either failure must look the same from outside: begin returns false, the depth stays 0 and
    // no sibling remains.
    for (const auto& ops : {copyFails, syncFails}) {
        FilesystemDirectorySavepoint savepoint(folder, std::nullopt, ops);
        EXPECT_FALSE(savepoint.begin());
        EXPECT_EQ(savepoint.depth(), 0u);
        EXPECT_TRUE(siblingsOf(folder).empty());
    }
}

// A program killed with a transaction open, or in the middle of a begin or a commit,
// leaves backups beside the folder; the next start must put back only a whole backup
// whose transaction never ended, and never one that is half made or half deleted.
TEST_F(Savepoint, LeftoversOfAKilledProgramAreRestoredOnlyWhenWhole) {
    const auto before = snapshot(folder);
    // Builds by hand what a copy or deletion cut short leaves behind: a sibling folder with the
    // given tag, holding "vers" where the whole file has "version 1".
    const auto halfMade = [this](const std::string& tag) {
        const fs::path copy = uniqueSibling(folder, tag);
        fs::create_directories(copy);
        writeFile(copy / "bkflm_standard.db", "vers");
    };
    struct Case {
        const char* what;
        bool transactionOpen;        // a whole backup under its final name
        const char* halfMadeTag;     // a copy or a deletion cut short, or none
        bool folderRestored;
    };
    const Case cases[] = {
        {"killed with the transaction open", true, nullptr, true},
        {"killed while the backup was copied", false, "savepoint-copying", false},
        {"killed while a committed backup was deleted", false, "savepoint-dropped", false},
        {"killed with the transaction open, after an earlier half copy", true, "savepoint-copying", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The object goes out of scope without commit or rollback, which stands for the kill.
            // Its backup has to outlive it, or the next object would find nothing to restore.
            FilesystemDirectorySavepoint killed(folder);
            if (c.transactionOpen) {
                ASSERT_TRUE(killed.begin());
            }
        }
        if (c.halfMadeTag) halfMade(c.halfMadeTag);
        // The change comes after the backup, so a restored folder equals the first content and one
        // left alone equals the changed content.
        change();
        const auto changed = snapshot(folder);

        // A new object knows nothing of the earlier transaction and has to find the leftovers on
        // the disk.
        FilesystemDirectorySavepoint next(folder);
        const LeftoverSavepoints found = next.restoreLeftovers(everyBackupWhole);
        EXPECT_FALSE(found.failure);
        EXPECT_EQ(found.restored.has_value(), c.folderRestored);
        EXPECT_EQ(snapshot(folder), c.folderRestored ? before : changed);
        EXPECT_EQ(found.replaced.has_value(), c.folderRestored);
        if (found.replaced) {
            EXPECT_EQ(snapshot(*found.replaced), changed) << "the replaced folder is kept";
            // The replaced folder is itself a sibling, so it is removed before the check that no
            // leftover remains.
            fs::remove_all(*found.replaced);
        }
        EXPECT_TRUE(siblingsOf(folder).empty()) << "every leftover is gone";

        // Back to the first content for the next case.
        fs::remove_all(folder);
        fs::create_directories(folder / "sub");
        writeFile(folder / "bkflm_standard.db", "version 1");
        writeFile(folder / "sub" / "rules.txt", "||a^\n");
    }
}

TEST_F(Savepoint, LeftoversLeaveTheOwnOpenTransactionAlone) {
    FilesystemDirectorySavepoint savepoint(folder);
    ASSERT_TRUE(savepoint.begin());
    change();
    const auto changed = snapshot(folder);
    // The open backup looks like a leftover on the disk, but the object that made it must not
    // restore or delete it.
    EXPECT_FALSE(savepoint.restoreLeftovers(everyBackupWhole).restored);
    EXPECT_EQ(snapshot(folder), changed);
    ASSERT_TRUE(savepoint.rollback()) << "the own backup is still there";
}

TEST(DirectoryOperations, UuidIsCanonicalUpperCase) {
    const std::string uuid = newUuidString();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[8], '-');
    // In the 8-4-4-4-12 layout, index 14 is the first digit of the third group, which holds the
    // version; 4 marks a random UUID.
    EXPECT_EQ(uuid[14], '4');
    for (char c : uuid) EXPECT_TRUE(c == '-' || std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F'));
    EXPECT_NE(newUuidString(), uuid);
}

}  // namespace
}  // namespace tessiva::flm
