/*
 * Checks the file helpers against real files, pipes and folders, mostly inside a TempDir made for
 * each test. Failures are turned into text by thrownDescription, and the tests compare the start
 * of that text or look for a part of it, because the system's own wording follows. The clone and
 * temporary folder tests also read back mode, times and content through statFile and the directory
 * helper.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "shared/errors/Error.h"
#include "shared/posix/PosixFile.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the body and returns the description of what it threw. The "SomeError: " prefix lets a test
// tell the two error types apart, and the fixed text for no error makes a missing throw fail the
// comparison. Other exception types pass through.
template <class Body>
std::string thrownDescription(Body&& body) {
    try {
        body();
    } catch (const WrappedError& error) {
        return error.description();
    } catch (const SomeError& error) {
        return "SomeError: " + error.description();
    }
    return "nothing thrown";
}

TEST(PosixFileTest, OpenOfAMissingFileNamesFunctionAndPath) {
    TempDir dir;
    const std::string path = (dir / "missing").string();
    const std::string description = thrownDescription([&] { openFile(path, O_RDONLY, 0, "loadLog()"); });
    // rfind with position 0 matches just at the start, so a result of 0 means the description
    // begins with this text. Code 2 is ENOENT.
    EXPECT_EQ(description.rfind("loadLog(): open (" + path + "): Error Domain=NSPOSIXErrorDomain Code=2 ", 0), 0u)
        << description;
}

TEST(PosixFileTest, SeekOnAClosedDescriptorNamesOffsetAndWhence) {
    const std::string description = thrownDescription([] { seekFile(-1, "/x.log", 0, SEEK_END, "tail()"); });
    // The 2 is the numeric value of SEEK_END, as the message prints whence as a number.
    EXPECT_EQ(description.rfind("tail(): lseek (/x.log, 0, 2): ", 0), 0u) << description;
}

TEST(PosixFileTest, ReadWithAnEmptyBufferReadsNothing) {
    TempDir dir;
    dir.write("f", "abc");
    const int fd = openFile((dir / "f").string(), O_RDONLY, 0, "test");
    std::vector<uint8_t> empty;
    EXPECT_EQ(readData(empty, fd, "f", "test"), 0u);
    std::vector<uint8_t> buffer(10);
    // Asking for 10 bytes of a 3-byte file gives a short count, and the vector keeps its size. The
    // next read is at the end of the file and gives 0.
    EXPECT_EQ(readData(buffer, fd, "f", "test"), 3u);
    EXPECT_EQ(buffer.size(), 10u);
    EXPECT_EQ(readData(buffer, fd, "f", "test"), 0u);
    ::close(fd);
    // The descriptor is closed by now, so read fails; the new function name shows that the text
    // comes from this call.
    EXPECT_NE(thrownDescription([&] { readData(buffer, fd, "f", "again()"); }).find("again(): read (f)"),
              std::string::npos);
}

TEST(PosixFileTest, WriteOfAnEmptyRangeMakesNoCall) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    // A call on descriptor -1 would fail; returning 0 shows none was made.
    EXPECT_EQ(writeData(bytes, -1, "none", {2, 2}, "test"), 0u);
}

TEST(PosixFileTest, WriteDeliversExactlyTheRangeThroughAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // 1,572,864 bytes, far more than the pipe can hold at once.
    std::vector<uint8_t> buffer(3 << 19);
    // The pattern repeats after 256 bytes. The range starts at 1000, which is no multiple of 256,
    // so data sent from offset 0 by mistake would not match.
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7);
    const ByteRange range{1000, buffer.size() - 1000};
    std::vector<uint8_t> received;
    // Has to run alongside the write: with nobody emptying the pipe, writeData would block once it
    // is full.
    std::thread reader([&] {
        uint8_t chunk[1000];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) received.insert(received.end(), chunk, chunk + n);
    });
    // Closing the write end after this gives the reader its end of file. The join must come before
    // `received` is examined, since the reader thread fills it without a lock.
    EXPECT_EQ(writeData(buffer, fds[1], "pipe", range, "test"), range.size());
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    // With both end iterators given, std::equal also returns false when the lengths differ.
    EXPECT_TRUE(std::equal(received.begin(), received.end(), buffer.begin() + 1000, buffer.end() - 1000));
    EXPECT_EQ(received.size(), range.size());
}

TEST(PosixFileTest, WriteToAReadOnlyDescriptorThrows) {
    TempDir dir;
    // The file has to exist, as openFile is called without O_CREAT; the failure must come from the
    // write, not from the open.
    dir.write("f", "");
    const int fd = openFile((dir / "f").string(), O_RDONLY, 0, "test");
    const std::vector<uint8_t> bytes{1};
    EXPECT_NE(thrownDescription([&] { writeData(bytes, fd, "f", {0, 1}, "save()"); }).find("save(): write (f): "),
              std::string::npos);
    ::close(fd);
}

TEST(PosixFileTest, StatOfAMissingPathThrows) {
    EXPECT_EQ(thrownDescription([] { statFile("/nonexistent/x", "check()"); }).rfind("check(): stat (/nonexistent/x)", 0),
              0u);
    TempDir dir;
    dir.write("f", "12345");
    EXPECT_EQ(statFile((dir / "f").string(), "test").st_size, 5);
}

TEST(ClonefileTest, ReplacesTheDestinationWithContentModeAndTimes) {
    TempDir dir;
    // 200,003 bytes with a distinct tail, so a copy that stops early shows up in the comparison.
    dir.write("src", std::string(200000, 'x') + "end");
    dir.write("dst", "old content that must go");
    const auto src = (dir / "src").string(), dst = (dir / "dst").string();
    // Set explicitly, so that the expected mode does not depend on the umask under which the file
    // was created.
    ASSERT_EQ(::chmod(src.c_str(), 0640), 0);
    // The first entry is the access time and the second the modification time; the second is the
    // one checked below, down to the nanosecond.
    const struct timespec times[2] = {{1000000, 5000}, {1600000000, 123456000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src.c_str(), times, 0), 0);

    EXPECT_EQ(clonefile(src, dst), dst);
    EXPECT_EQ(dir.read("dst"), dir.read("src"));
    const auto status = statFile(dst, "test");
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_mtim.tv_sec, 1600000000);
    EXPECT_EQ(status.st_mtim.tv_nsec, 123456000);
}

TEST(ClonefileTest, AMissingSourceThrowsAndLeavesTheDestination) {
    TempDir dir;
    dir.write("dst", "keep");
    const auto src = (dir / "nope").string(), dst = (dir / "dst").string();
    // The failure has to come before the old destination is removed, which the read below
    // confirms.
    EXPECT_EQ(thrownDescription([&] { clonefile(src, dst); })
                  .rfind("clonefile(_:to:), copyfile (" + src + ", " + dst + "): ", 0),
              0u);
    EXPECT_EQ(dir.read("dst"), "keep");
}

TEST(TempFolderTest, CreatesAPrivateFolderWithFiveRandomCharacters) {
    TempDir dir;
    std::set<std::string> made;
    for (int i = 0; i < 50; ++i) {
        const std::string path = makeTempFolder("export", dir.path().string(), "test");
        const std::string name = fs::path(path).filename().string();
        // "export." has 7 characters, so each name must have 12.
        ASSERT_EQ(name.size(), std::string("export.").size() + 5) << name;
        EXPECT_EQ(name.rfind("export.", 0), 0u);
        EXPECT_EQ(statFile(path, "test").st_mode & 07777, 0700u);
        made.insert(path);
    }
    EXPECT_EQ(made.size(), 50u);
}

TEST(TempFolderTest, AMissingFolderThrowsWithTheTemplate) {
    TempDir dir;
    const auto folder = (dir / "absent").string();
    // Caught by hand instead of through thrownDescription, because the context and the error code
    // are checked separately.
    try {
        makeTempFolder("x", folder, "crashReport()");
        FAIL() << "no error";
    } catch (const WrappedError& error) {
        EXPECT_EQ(error.context(), "crashReport(): Failed to create temporary folder '" + folder + "/x.XXXXX'");
        // ENOENT is not EEXIST, so makeTempFolder gives up after its first try and reports this
        // code.
        EXPECT_EQ(error.posixCode(), ENOENT);
    }
}

TEST(TempFolderTest, ANameThatIsNotUtf8IsRefused) {
    TempDir dir;
    // The byte 0xff cannot occur in UTF-8, so the name is refused before any mkdir.
    EXPECT_EQ(thrownDescription([&] { makeTempFolder("\xff", dir.path().string(), "f()"); })
                  .rfind("SomeError: f(): Failed to validate temporary folder name '", 0),
              0u);
}

}  // namespace
}  // namespace tessiva
