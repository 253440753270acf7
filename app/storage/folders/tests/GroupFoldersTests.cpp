/*
 * Runs the file storages against a real temporary directory and checks the paths they produce, how
 * saving and removing behave, and what is logged when the file system refuses. Most storages are
 * built over the fixture's service, so they share one root and their effects can be inspected
 * directly on disk. The last test forks a second process that rewrites a file while the parent
 * keeps reading it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/storage/folders/FileStorage.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

using namespace tessiva::app;
using tessiva::testing::ScopedLogCapture;
using tessiva::testing::TempDir;

namespace {

// The member order matters: service and root are initialised from dir.path(), so dir has to be
// declared before both.
struct GroupFoldersTest : ::testing::Test {
    TempDir dir;
    std::shared_ptr<GroupFolderFileServiceImpl> service =
        std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(dir.path()));
    std::string root = dir.path().string();
};

}  // namespace

struct UrlCase {
    std::string relativePath;
    FileExtension ext;
    // Appended to the fixture's root, which is known only at run time, so the text starts with a
    // slash.
    std::string expectedFromRoot;
};

class FileUrls : public GroupFoldersTest, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(FileUrls, StayInsideTheirFolder) {
    FiltersStorageImpl filters(service);
    EXPECT_EQ(filters.fileURL(GetParam().relativePath, GetParam().ext).string(), root + GetParam().expectedFromRoot);
}

// A missing extension and an empty one both add nothing, not even a dot: "x" with "" stays "x".
// The leading slash of "/etc/passwd" does not restart the path at the file system root, as joining
// with std::filesystem's operator/ would; the result stays below ConvertedFilters.
INSTANTIATE_TEST_SUITE_P(
    Table, FileUrls,
    ::testing::Values(
        UrlCase{"a/b", "json", "/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters/a/b.json"},
        UrlCase{"blocking-content-rules", std::nullopt,
                "/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters/blocking-content-rules"},
        UrlCase{"/etc/passwd", std::nullopt,
                "/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters/etc/passwd"},
        UrlCase{"x", "", "/Library/Application Support/com.brakvel.safari.Brakvel/ConvertedFilters/x"}));

TEST_F(GroupFoldersTest, OriginsAndTheirFolders) {
    // The paths are compared as strings, so the trailing slash counts: the service's own folder
    // has one, the storages' folders below do not.
    EXPECT_EQ(service->originDir().string(), root + "/");
    EXPECT_EQ(service->fileURL("urlfilter-prefilter-bloomfilterdata", std::nullopt).string(),
              root + "/urlfilter-prefilter-bloomfilterdata");
    const std::string support = root + "/Library/Application Support/com.brakvel.safari.Brakvel";
    EXPECT_EQ(FiltersDbStorageImpl(service).originDir().string(), support + "/Filters");
    EXPECT_EQ(CrashReportStorageImpl(service).originDir().string(), support + "/TmpStorage/CrashReports");
    EXPECT_EQ(LogStorage(service).originDir().string(), root + "/Library/Logs/com.brakvel.safari.Brakvel");
    EXPECT_EQ(FileStorageOrigin::statistics().path(), "Library/Application Support/com.brakvel.safari.Brakvel/Statistics");
    EXPECT_EQ(GenericFileStorage(service, FileStorageOrigin::custom("Custom/Place")).originDir().string(),
              root + "/Custom/Place");
    EXPECT_EQ(TSFileManagerImpl(dir.path()).cacheFolder().string(), root + "/Library/Caches/");
    // No file has been saved here, so setting up the storage was enough to create its folder.
    EXPECT_TRUE(std::filesystem::is_directory(support + "/Filters"));
}

TEST_F(GroupFoldersTest, SaveReplacesTheFileAtomicallyAndPrivately) {
    ScopedLogCapture capture;
    FiltersStorageImpl first(service);
    FiltersStorageImpl second(service);  // an existing folder is no error
    ASSERT_TRUE(first.saveFile("old", "rules", "json"));
    // Both storages address the same folder, so this save replaces the file that first wrote, and
    // reading it back through first shows the new content.
    ASSERT_TRUE(second.saveFile("new content", "rules", "json"));
    EXPECT_TRUE(first.fileExists("rules", "json"));
    EXPECT_EQ(tessiva::testing::readFile(first.fileURL("rules", "json")), "new content");
    struct stat st {};
    ::stat(first.fileURL("rules", "json").c_str(), &st);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(first.originDir())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    EXPECT_TRUE(capture.texts().empty());
}

TEST_F(GroupFoldersTest, SavingIntoAMissingSubfolderFailsWithALogLine) {
    ScopedLogCapture capture;
    FiltersStorageImpl filters(service);
    EXPECT_FALSE(filters.saveFile("x", "missing/file", std::nullopt));
    EXPECT_TRUE(capture.contains("Can't save data to " + filters.fileURL("missing/file", std::nullopt).string()));
    // Saving creates no intermediate folders; a subfolder in the relative path has to exist
    // beforehand.
    EXPECT_FALSE(std::filesystem::exists(filters.originDir() / "missing"));
}

TEST_F(GroupFoldersTest, RemovingAMissingFileSucceedsSilently) {
    ScopedLogCapture capture;
    // An absent file already is the wanted outcome, so removal reports success and logs nothing.
    EXPECT_TRUE(service->removeFile("urlfilter-prefilter-bloomfilterdata", std::nullopt));
    EXPECT_TRUE(capture.texts().empty());
    ASSERT_TRUE(service->saveFile("bits", "urlfilter-prefilter-bloomfilterdata", std::nullopt));
    EXPECT_TRUE(service->removeFile("urlfilter-prefilter-bloomfilterdata", std::nullopt));
    EXPECT_FALSE(service->fileExists("urlfilter-prefilter-bloomfilterdata", std::nullopt));
}

TEST_F(GroupFoldersTest, ARemovalThatFailsIsReported) {
    ScopedLogCapture capture;
    // Removing an entry below a plain file fails with "not a directory", not "missing".
    dir.write("plain", "x");
    EXPECT_FALSE(service->removeFile("plain/child", std::nullopt));
    EXPECT_TRUE(capture.contains("Can't remove file at " + root + "/plain/child"));
}

TEST_F(GroupFoldersTest, AFolderThatCannotBeCreatedIsLoggedAndTheStorageStillWorksForReads) {
    ScopedLogCapture capture;
    // A plain file named Library takes the place of the first folder on the log path, so nothing
    // can be created below it. It has to be there before LogStorage is constructed, because the
    // constructor is what tries to create the folder.
    dir.write("Library", "a file in the way");
    LogStorage logs(service);
    EXPECT_TRUE(capture.contains("Can't create dir: " + root + "/Library/Logs/com.brakvel.safari.Brakvel"));
    EXPECT_FALSE(logs.fileExists("Tessiva-group", "log"));
}

TEST_F(GroupFoldersTest, AReaderInAnotherProcessSeesOnlyWholeFiles) {
    FiltersStorageImpl filters(service);
    // At 1 MiB a file written in place would take long enough for a reader to catch it half done.
    const size_t size = 1 << 20;
    // The file exists before the fork, so the parent's first read finds content even if the child
    // has not started writing.
    ASSERT_TRUE(filters.saveFile(std::string(size, 'A'), "blocking-content-rules", "json"));
    const auto path = filters.fileURL("blocking-content-rules", "json");
    pid_t writer = ::fork();
    if (writer == 0) {
        FiltersStorageImpl own(std::make_shared<GroupFolderFileServiceImpl>(std::make_shared<TSFileManagerImpl>(dir.path())));
        bool ok = true;
        // Writes alternate from 'B' at i = 0 to 'A' at i = 39, and the loop stops at the first
        // failed save. The child then leaves through _exit, so it never returns into the test
        // runner, and hands its result over as the exit code.
        for (int i = 0; i < 40 && ok; ++i) ok = own.saveFile(std::string(size, i % 2 ? 'A' : 'B'), "blocking-content-rules", "json");
        ::_exit(ok ? 0 : 1);
    }
    int reads = 0;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. Once it has ended, the
    // second condition keeps the loop going until five reads are done, even if the writer was very
    // quick.
    while (::waitpid(writer, &status, WNOHANG) == 0 || reads < 5) {
        const std::string content = tessiva::testing::readFile(path);
        ASSERT_EQ(content.size(), size);
        // Whole files hold a single letter, so any character that differs from the first shows a
        // blend of two writes. The size check before it guarantees that content[0] exists.
        ASSERT_EQ(content.find_first_not_of(content[0]), std::string::npos) << "a mixed file was visible";
        ++reads;
    }
    // The exit code has a meaning only after a normal exit, so this must hold before it is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
