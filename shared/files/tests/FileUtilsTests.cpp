/*
 * Runs the file helpers against the real file system and checks what they return, what they leave
 * on disk and what they log. A test that checks messages creates its ScopedLogCapture before the
 * call under test, since the assertions read from that capture. Tests that work outside a
 * temporary folder, in the working directory, the build folders or the environment, undo their
 * changes at their end. The event descriptions are table-driven, with one row per flag set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "shared/files/FileSystemEvent.h"
#include "shared/files/FileUtils.h"
#include "shared/files/PrivateFiles.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::ScopedLogCapture;
using testing::TempDir;

// Sets the age explicitly, so an ordering by time doesn't depend on how fast the files were
// written. A larger `secondsAgo` makes an older file.
void setModified(const fs::path& path, int secondsAgo) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
}

TEST(FindFile, ReturnsMatchingFilesNewestFirstWithoutHiddenOrFolders) {
    TempDir dir;
    dir.write("old.log", "a");
    dir.write("new.log", "b");
    // This file and folder.log below both end in the suffix, so only being hidden and being a
    // folder can exclude them; other.txt drops out by its name.
    dir.write(".hidden.log", "c");
    dir.write("other.txt", "d");
    fs::create_directory(dir / "folder.log");
    setModified(dir / "old.log", 100);
    setModified(dir / "new.log", 10);
    const auto sorted = FileUtils::findFile(".log", dir.path(), true);
    EXPECT_EQ(sorted, (std::vector<fs::path>{dir / "new.log", dir / "old.log"}));
    // Without sorting the order is left open, so only the count is compared.
    EXPECT_EQ(FileUtils::findFile(".log", dir.path(), false).size(), 2u);
}

TEST(FindFile, MissingFolderGivesNothingAndOneError) {
    ScopedLogCapture capture;
    EXPECT_TRUE(FileUtils::findFile(".log", "/nonexistent/folder", false).empty());
    // Must be an ASSERT, because the next check indexes the first message.
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("Can't get all files with .log in directory: /nonexistent/folder with error: "),
              std::string::npos);
}

TEST(DeleteQuetly, LeavesOtherUrlsAloneAndWarnsOnMissingFiles) {
    TempDir dir;
    dir.write("x", "1");
    ScopedLogCapture capture;
    // A URL of another scheme is skipped silently, without even a warning.
    FileUtils::deleteQuetly("http://example.org/x");
    EXPECT_TRUE(capture.texts().empty());
    // An absolute path after the prefix makes three slashes, which is a file URL with an empty
    // host.
    FileUtils::deleteQuetly("file://" + (dir / "x").string());
    EXPECT_FALSE(fs::exists(dir / "x"));
    // The file is already gone here, and this time a plain path is passed: the failure must show
    // up as one warning.
    FileUtils::deleteQuetly((dir / "x").string());
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_NE(capture.texts()[0].find("W: (FileUtils) Error deleting "), std::string::npos);
}

TEST(DeleteQuetly, NeverTakesAnotherHostsFileURLForAPath) {
    // Without its host "file://<host>/x" would be the relative path "<host>/x".
    const fs::path host = "deletequetly-host-" + std::to_string(::getpid());
    // The folder is relative to the working directory because a host misread as a path would
    // resolve there. The process id in its name keeps parallel runs apart.
    fs::create_directories(host);
    std::ofstream(host / "x") << "1";
    FileUtils::deleteQuetly("file://" + host.string() + "/x");
    EXPECT_TRUE(fs::exists(host / "x"));
    fs::remove_all(host);
}

TEST(MoveFile, MovesIntoFolderAndNeverReplaces) {
    TempDir dir;
    dir.write("a/x.log", "new");
    dir.write("b/x.log", "existing");
    dir.write("a/y.log", "y");
    // The target is an existing folder, so the file goes inside it under its own name.
    FileUtils::moveFile(dir / "a/y.log", dir / "b");
    EXPECT_EQ(dir.read("b/y.log"), "y");
    ScopedLogCapture capture;
    FileUtils::moveFile(dir / "a/x.log", dir / "b");
    EXPECT_EQ(dir.read("b/x.log"), "existing");
    // A refused move must also keep the source, or the newer content would be lost.
    EXPECT_TRUE(fs::exists(dir / "a/x.log"));
    EXPECT_TRUE(capture.contains("filed to move file "));
}

TEST(BuildFolder, TwoCallsGiveTwoNewPrivateEmptyFolders) {
    const auto a = FileManagerExt::createBuildFolder();
    const auto b = FileManagerExt::createBuildFolder();
    EXPECT_NE(a, b);
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    // The mask drops the file type bits of `st_mode`, leaving only the permissions to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_EQ(a.filename().string().size(), 36u);
    fs::remove_all(a);
    fs::remove_all(b);
}

TEST(BuildFolder, RemoveContentKeepsTheFolder) {
    TempDir dir;
    // A dot file and a non-empty subfolder are the two entries that a simple listing or a
    // non-recursive delete would leave behind.
    dir.write(".hidden", "1");
    dir.write("sub/file", "2");
    FileManagerExt::removeContentOfFolder(dir.path());
    EXPECT_TRUE(fs::exists(dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RealHome, ApplicationDataFollowsTheProcessWhenHomesAgree) {
    const std::string real = FileManagerExt::realHomeDirectoryPath();
    const char* oldHome = std::getenv("HOME");
    // Copied into a string because the later setenv calls may invalidate the pointer from getenv.
    const std::string saved = oldHome ? oldHome : "";
    ::setenv("HOME", real.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    // HOME equals the real home and XDG_DATA_HOME is unset, so the default below the home applies.
    EXPECT_EQ(FileManagerExt::userRealApplicationSupportDirectory(), fs::path(real + "/.local/share"));
    ::setenv("HOME", "/sandbox/home", 1);
    ::setenv("XDG_DATA_HOME", "/sandbox/home/data", 1);
    // HOME now differs from the real home. The data folder lies below HOME, so its remainder,
    // "data", is carried over to the real home.
    EXPECT_EQ(FileManagerExt::userRealApplicationSupportDirectory(), fs::path(real) / "data");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", saved.c_str(), 1);
}

struct EventCase {
    FileSystemEvent events;
    const char* text;
};

class EventDescriptionTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventDescriptionTest, NamesFlagsInFixedOrder) { EXPECT_EQ(description(GetParam().events), GetParam().text); }

// The first and last rows combine flags out of order to show that the text follows a fixed order,
// not the order of the operands. The full set collapses to "all" and the empty set gives an empty
// text. The spelling "rewoke" is part of the expected output.
INSTANTIATE_TEST_SUITE_P(
    Events, EventDescriptionTest,
    ::testing::Values(EventCase{FileSystemEvent::rename | FileSystemEvent::del, "delete|rename"},
                      EventCase{FileSystemEvent::all, "all"}, EventCase{FileSystemEvent::revoke, "rewoke"},
                      EventCase{FileSystemEvent::none, ""},
                      EventCase{FileSystemEvent::write | FileSystemEvent::attrib | FileSystemEvent::funlock,
                                "attrib|funlock|write"}));

TEST(PrivateFiles, AtomicWriteNeverReplacesWhenAskedNotTo) {
    TempDir dir;
    const auto path = dir / "item";
    ASSERT_FALSE(files::writeFileAtomically(path, {'a'}, 0600, true));
    // Two error codes are equal only if their categories match too, so the function has to report
    // the generic category and not just the same number.
    EXPECT_EQ(files::writeFileAtomically(path, {'b'}, 0600, true), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(dir.read("item"), "a");
    ASSERT_FALSE(files::writeFileAtomically(path, {'c'}));
    EXPECT_EQ(dir.read("item"), "c");
    // A single entry shows that neither the refused write nor the successful ones left a temporary
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(PrivateFiles, ReadingRefusesFifosWithoutBlocking) {
    TempDir dir;
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    files::Bytes out;
    EXPECT_TRUE(files::readWholeFile(dir / "fifo", out));
    // The link may be made before its target exists. The target is written before the read, so the
    // error can't come from a dangling link.
    fs::create_symlink(dir / "target", dir / "link");
    dir.write("target", "x");
    EXPECT_EQ(files::readWholeFile(dir / "link", out), std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

TEST(PrivateFiles, FoldersOfOtherUsersAreRefused) {
    // Only root can give a folder away with chown, so other users skip the whole test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
    TempDir dir;
    fs::create_directory(dir / "theirs");
    ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
    EXPECT_EQ(files::ensurePrivateDirectory(dir / "theirs"), std::make_error_code(std::errc::permission_denied));
    fs::create_directory(dir / "ours");
    // The parent is opened to everyone to show that the new inner folder still gets 0700.
    fs::permissions(dir / "ours", fs::perms::all);
    ASSERT_FALSE(files::ensurePrivateDirectory(dir / "ours/inner"));
    struct stat st {};
    ::stat((dir / "ours/inner").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tessiva
