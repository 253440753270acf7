#include <gtest/gtest.h>

#include <algorithm>

#include "shared/archive/SystemUtil.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::ScopedLogCapture;
using testing::TempDir;

std::vector<std::string> entriesOf(const fs::path& archive) {
    const auto [code, text] = SystemUtil::cliUtilText("/usr/bin/unzip", {"-Z1", archive.string()}, std::nullopt, true);
    EXPECT_EQ(code, 0);
    std::vector<std::string> entries;
    std::string line;
    for (const char c : text.value_or("")) {
        if (c == '\n') {
            entries.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(CliUtil, CapturesBothStreamsInOrder) {
    const auto [code, text] =
        SystemUtil::cliUtilText("/bin/sh", {"-c", "echo out; echo err >&2; echo again; exit 3"}, std::nullopt, true);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(text, "out\nerr\nagain\n");
}

TEST(CliUtil, OutputThatIsNotUtf8GivesNoText) {
    const auto [code, text] = SystemUtil::cliUtilText("/bin/sh", {"-c", "printf '\\377'"}, std::nullopt, true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, std::nullopt);
}

TEST(CliUtil, WithoutCaptureGivesOnlyTheStatus) {
    const auto [code, bytes] = SystemUtil::cliUtil("/bin/sh", {"-c", "exit 0"}, std::nullopt, false);
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(bytes.has_value());
}

TEST(CliUtil, ReadsMoreThanAPipeHolds) {
    const auto [code, bytes] = SystemUtil::cliUtil("/bin/sh", {"-c", "head -c 1000000 /dev/zero"}, std::nullopt, true);
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1000000u);
}

TEST(CliUtil, RunsInTheGivenFolder) {
    TempDir dir;
    const auto [code, text] = SystemUtil::cliUtilText("/bin/pwd", {}, dir.path().string(), true);
    EXPECT_EQ(text, dir.path().string() + "\n");
}

TEST(CliUtil, ToolThatCannotStartGivesLaunchFailure) {
    ScopedLogCapture capture;
    const auto [code, bytes] = SystemUtil::cliUtil("/nonexistent/tool", {}, std::nullopt, true);
    EXPECT_EQ(code, SystemUtil::kLaunchFailed);
    EXPECT_FALSE(bytes);
    EXPECT_TRUE(capture.contains("Error occured: "));
}

TEST(CompressFolder, RefusesWhatIsNotAFolder) {
    TempDir dir;
    dir.write("file", "x");
    ScopedLogCapture capture;
    EXPECT_FALSE(SystemUtil::compressFolder(dir / "file", "zip", false));
    EXPECT_TRUE(capture.contains("Input URL \"" + (dir / "file").string() + "\" must be a directory"));
    EXPECT_FALSE(fs::exists(dir / "file.zip"));
}

struct CompressCase {
    const char* folder;
    bool onlyContents;
    std::vector<std::string> entries;
};

class CompressFolderTest : public ::testing::TestWithParam<CompressCase> {};

TEST_P(CompressFolderTest, MakesTheArchiveBesideTheFolder) {
    const auto& c = GetParam();
    TempDir dir;
    dir.write(std::string(c.folder) + "/a.log", "a");
    dir.write(std::string(c.folder) + "/sub/b.log", "b");
    const auto archive = SystemUtil::compressFolder(dir / c.folder, "zip", c.onlyContents);
    ASSERT_TRUE(archive);
    EXPECT_EQ(*archive, dir / (std::string(c.folder) + ".zip"));
    EXPECT_EQ(entriesOf(*archive), c.entries);
    // An ordinary zip file: the usual tool finds every entry's data whole.
    EXPECT_EQ(SystemUtil::cliUtil("/usr/bin/unzip", {"-tq", archive->string()}, std::nullopt, true).first, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CompressFolderTest,
    ::testing::Values(CompressCase{"Logs", false, {"Logs/", "Logs/a.log", "Logs/sub/", "Logs/sub/b.log"}},
                      CompressCase{"Logs", true, {"a.log", "sub/", "sub/b.log"}},
                      // A name that zip would otherwise read as options (and write to stdout).
                      CompressCase{"-", false, {"-/", "-/a.log", "-/sub/", "-/sub/b.log"}},
                      CompressCase{"-Tq", false, {"-Tq/", "-Tq/a.log", "-Tq/sub/", "-Tq/sub/b.log"}}));

TEST(Uncompress, UnpacksAndReplacesExistingFiles) {
    TempDir dir;
    dir.write("src/settings.json", "new");
    dir.write("src/sub/x.txt", "x");
    const auto archive = SystemUtil::compressFolder(dir / "src", "zip", true);
    ASSERT_TRUE(archive);
    dir.write("out/settings.json", "old");
    fs::create_symlink("/etc", dir / "out/sub");  // a planted link is replaced, not followed
    EXPECT_EQ(SystemUtil::uncompress(*archive, dir / "out"), true);
    EXPECT_EQ(dir.read("out/settings.json"), "new");
    EXPECT_EQ(dir.read("out/sub/x.txt"), "x");
    EXPECT_FALSE(fs::is_symlink(dir / "out/sub"));
    EXPECT_FALSE(fs::exists("/etc/x.txt"));
    // No private working folder is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 2);
}

TEST(Uncompress, RefusesArchivesWithLinks) {
    TempDir dir;
    dir.write("src/file", "x");
    fs::create_symlink("/etc/passwd", dir / "src/link");
    const auto [code, text] = SystemUtil::cliUtilText("/usr/bin/zip", {"-r", "-y", "../evil.zip", "."},
                                                      (dir / "src").string(), true);
    ASSERT_EQ(code, 0) << text.value_or("");
    fs::create_directory(dir / "out");
    ScopedLogCapture capture;
    EXPECT_EQ(SystemUtil::uncompress(dir / "evil.zip", dir / "out"), std::nullopt);
    EXPECT_TRUE(capture.contains("holds a link or special file"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

TEST(Uncompress, EncryptedEntriesFailWithoutAskingForAPassword) {
    TempDir dir;
    dir.write("src/secret.json", "{}");
    const auto [code, text] = SystemUtil::cliUtilText("/usr/bin/zip", {"-P", "pw", "../enc.zip", "secret.json"},
                                                      (dir / "src").string(), true);
    ASSERT_EQ(code, 0) << text.value_or("");
    fs::create_directory(dir / "out");
    ScopedLogCapture capture;
    EXPECT_EQ(SystemUtil::uncompress(dir / "enc.zip", dir / "out"), std::nullopt);
    EXPECT_TRUE(capture.contains("holds an encrypted entry"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// A name that leaves the target would be unpacked stripped, as another entry: the
// archive is refused before anything is written.
TEST(Uncompress, EscapingNamesRefuseTheArchiveAndAnEmptyArchiveUnpacksNothing) {
    TempDir dir;
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
        "for n in ('../up.txt', '/abs.txt'):\n"
        "    i = zipfile.ZipInfo(n)\n    i.create_system = 3\n    i.external_attr = 0o100644 << 16\n"
        "    z.writestr(i, 'x')\n"
        "z.close()\n"
        "zipfile.ZipFile(sys.argv[2], 'w').close()\n";
    const auto made = SystemUtil::cliUtil("/usr/bin/python3", {"-c", script, (dir / "esc.zip").string(),
                                                               (dir / "empty.zip").string()}, std::nullopt, true);
    ASSERT_EQ(made.first, 0);
    fs::create_directories(dir / "out/inner");
    ScopedLogCapture capture;
    EXPECT_EQ(SystemUtil::uncompress(dir / "esc.zip", dir / "out/inner"), std::nullopt);
    EXPECT_TRUE(capture.contains("refused: its entry \"../up.txt\" leaves the folder it is unpacked into"));
    EXPECT_TRUE(fs::is_empty(dir / "out/inner"));
    EXPECT_FALSE(fs::exists(dir / "out/up.txt"));
    EXPECT_FALSE(fs::exists("/abs.txt"));
    fs::create_directory(dir / "none");
    EXPECT_EQ(SystemUtil::uncompress(dir / "empty.zip", dir / "none"), true);
    EXPECT_TRUE(fs::is_empty(dir / "none"));
}

TEST(Uncompress, BrokenArchiveFailsWithTheToolsOutput) {
    TempDir dir;
    dir.write("bad.zip", "not a zip");
    fs::create_directory(dir / "out");
    ScopedLogCapture capture;
    EXPECT_EQ(SystemUtil::uncompress(dir / "bad.zip", dir / "out"), std::nullopt);
    EXPECT_TRUE(capture.contains("Archive uncompressing result: "));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
}

// An archive whose listing claims less than its data inflates to is stopped at the
// entry limit while unpacking, and nothing of it reaches the target.
TEST(Uncompress, AnArchiveLyingAboutItsSizesStopsAtTheEntryLimit) {
    TempDir dir;
    const std::string script =
        "import sys, struct, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    i = zipfile.ZipInfo('big.json')\n    i.create_system = 3\n    i.external_attr = 0o100644 << 16\n"
        "    i.compress_type = zipfile.ZIP_DEFLATED\n"
        "    z.writestr(i, b'a' * 4000000)\n"
        "d = bytearray(open(sys.argv[1], 'rb').read())\n"
        "struct.pack_into('<I', d, 22, 1000)\n"                  // the local header's size
        "c = d.rfind(b'PK\\x01\\x02')\n"
        "struct.pack_into('<I', d, c + 24, 1000)\n"              // the central directory's
        "open(sys.argv[1], 'wb').write(d)\n";
    ASSERT_EQ(SystemUtil::cliUtil("/usr/bin/python3", {"-c", script, (dir / "lying.zip").string()}, std::nullopt, true)
                  .first,
              0);
    fs::create_directory(dir / "out");
    ScopedLogCapture capture;
    const SystemUtil::UnpackLimits limits{1000000, 2000000, 10};
    EXPECT_EQ(SystemUtil::uncompress(dir / "lying.zip", dir / "out", limits), std::nullopt);
    EXPECT_TRUE(capture.contains("Archive uncompressing result: "));
    EXPECT_TRUE(fs::is_empty(dir / "out"));
    // Within the limits, the same call unpacks as before.
    fs::create_directory(dir / "src");
    dir.write("src/a.json", "{}");
    const auto archive = SystemUtil::compressFolder(dir / "src", "zip", true);
    ASSERT_TRUE(archive);
    EXPECT_EQ(SystemUtil::uncompress(*archive, dir / "out", limits), true);
    EXPECT_EQ(dir.read("out/a.json"), "{}");
}

}  // namespace
}  // namespace tessiva
