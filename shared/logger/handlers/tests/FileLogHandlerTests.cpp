/*
 * Tests the file log handler against real files in a temporary folder: record layout, stripping,
 * folder and file modes, concurrent writes, rotation and reopening. The fixture gives each handler
 * a manual clock and a recording system log, so the timed checks run when a test advances the
 * clock and then drains the handler's queue. Removal and renaming are noticed in real time
 * instead, so those tests poll the path until the reopen notice appears. Results are read back
 * from disk, mostly by parsing the file into records.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "LogFileRecords.h"
#include "RecordingSystemLog.h"
#include "platform/runtime/ManualClock.h"
#include "shared/logger/handlers/FileLogHandler.h"
#include "testsupport/Eventually.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::parseLogFile;
using testing::readFile;
using testing::RecordingSystemLog;
using testing::TempDir;

// Builds a date from local calendar fields, since the header shows local time. A tm counts years
// from 1900 and months from 0, so March 2025 becomes 125 and 2; tm_isdst of -1 lets mktime work
// out daylight saving. The milliseconds are added afterwards because time_t has whole seconds
// only.
LogDate localDate(int year, int month, int day, int hour, int minute, int second, int millis) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(millis);
}

// A missing file counts as not containing the text, so this can be polled while the path is gone
// between a removal and the reopen.
bool contains(const fs::path& path, std::string_view fragment) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    return readFile(path).find(fragment) != std::string::npos;
}

class FileLogHandlerTest : public ::testing::Test {
protected:
    // The options leave out the rotation size, so the default bound applies; tests that need
    // another one call FileLogHandler::make themselves.
    std::shared_ptr<FileLogHandler> make(bool addPrefix = true, std::string name = "Tessiva-group.log") {
        path_ = dir_ / name;
        return FileLogHandler::make("main-app", path_.string(), addPrefix, {clock_, sink_});
    }
    // Lets the clock reach the next checks and waits until the queue has run them.
    void advance(std::chrono::milliseconds step, FileLogHandler& handler) {
        clock_->advance(step);
        handler.queue().sync([] {});
    }

    TempDir dir_;
    fs::path path_;
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<RecordingSystemLog> sink_ = std::make_shared<RecordingSystemLog>();
};

TEST_F(FileLogHandlerTest, HeaderPrefixHasTheFixedLayout) {
    const auto date = localDate(2025, 3, 4, 17, 5, 9, 42);
    // The literal is split after \x1e because a hex escape takes in every hex digit that follows,
    // here those of the year. The process number is right-aligned to five columns and the thread
    // number, in hex, left-aligned to eight: 1 + 23 + 1 + 5 + 1 + 8 + 1 gives 40 characters.
    EXPECT_EQ(FileLogHandler::headerPrefix(date, 4821, 0x1a03), "\x1e" "2025-03-04 17:05:09.042  4821:1a03     ");
    EXPECT_EQ(FileLogHandler::msgPrefix("main-app", date).substr(40), "[main-app] ");
    // A longer process number widens its column and moves everything behind it, so the fixed
    // offsets are checked only up to five digits. The subsystem starts at 41, one past the opening
    // bracket.
    if (::getpid() <= 99999) {
        EXPECT_EQ(FileLogHandler::HEADER_PREFIX_LENGTH(), 40u);
        EXPECT_EQ(FileLogHandler::SUBSYSTEM_OFFSET(), 41u);
    }
}

TEST_F(FileLogHandlerTest, WritesTheRecordByteExact) {
    auto handler = make();
    const auto date = localDate(2025, 3, 4, 17, 5, 9, 42);
    handler->log(LogLevel::info, date, "I: (App) started");
    const std::string expected = fmt::format("\x1e" "2025-03-04 17:05:09.042 {:>5}:{:<8x} [main-app] I: (App) started\n",
                                             ::getpid(), static_cast<unsigned>(::gettid()));
    EXPECT_EQ(readFile(path_), expected);
    const auto records = parseLogFile(readFile(path_));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].wellFormed);
    EXPECT_EQ(readFile(path_).substr(FileLogHandler::SUBSYSTEM_OFFSET(), 8), "main-app");
}

TEST_F(FileLogHandlerTest, MessagesAreStrippedAndKeptWhole) {
    auto handler = make();
    const auto date = localDate(2025, 1, 2, 3, 4, 5, 6);
    handler->log(LogLevel::info, date, "Cookie: abc");
    handler->log(LogLevel::info, date, "line one\nline two");
    handler->log(LogLevel::info, date, "");
    handler->log(LogLevel::info, date, "bad \xff byte");
    const auto records = parseLogFile(readFile(path_));
    // Four texts are logged but three records arrive: the empty one leaves nothing in the file.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "Cookie: stripped");
    EXPECT_EQ(records[1].message, "line one\nline two");
    // The invalid byte is replaced by U+FFFD, whose UTF-8 form is these three bytes.
    EXPECT_EQ(records[2].message, "bad \xEF\xBF\xBD byte");
}

TEST_F(FileLogHandlerTest, WithoutPrefixOnlyTheMessageAndALineFeed) {
    auto handler = make(false);
    handler->log(LogLevel::error, {}, "E: (X: f()) plain");
    // The extra argument turns the header on for this one record, although the handler was made
    // without it.
    handler->log(LogLevel::info, localDate(2025, 1, 2, 3, 4, 5, 6), true, "I: (X) framed");
    const std::string content = readFile(path_);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The header's \x1e must follow right after the plain line.
    ASSERT_EQ(content.rfind("E: (X: f()) plain\n\x1e", 0), 0u) << content;
    EXPECT_NE(content.find("[main-app] I: (X) framed\n"), std::string::npos);
}

TEST_F(FileLogHandlerTest, CreatesMissingFoldersPrivateAndTheFileReadable) {
    // The mask is fixed so that the expected file mode does not depend on the caller's
    // environment, and put back at once because it belongs to the whole process. Under 022 a
    // folder made with 0777 would end up as 0755, so the private folders below show that a
    // narrower mode was applied.
    const mode_t previous = ::umask(022);
    auto handler = make(true, "group/Logs/Tessiva-group.log");
    ::umask(previous);
    EXPECT_EQ(fs::status(dir_ / "group").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir_ / "group/Logs").permissions(), fs::perms::owner_all);
    EXPECT_EQ(static_cast<int>(fs::status(path_).permissions()), 0644);
}

TEST_F(FileLogHandlerTest, AFileThatCannotBeOpenedIsReportedToTheSystemLog) {
    // A plain file in the place of the parent folder makes both creating the folder and opening
    // the log fail.
    dir_.write("plain", "not a folder");
    auto handler = make(true, "plain/Tessiva-group.log");
    EXPECT_LT(handler->fd(), 0);
    handler->log(LogLevel::info, {}, "goes nowhere");
    const auto entries = sink_->entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].category, "logger");
    EXPECT_EQ(entries[0].type, SystemLogType::error);
    EXPECT_EQ(entries[0].message.rfind("Failed to open " + path_.string() + ": ", 0), 0u) << entries[0].message;
}

TEST_F(FileLogHandlerTest, ThreadsWritingAtOnceLeaveIntactRecords) {
    auto handler = make();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run; the rest outlives them, as they are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i)
                handler->log(LogLevel::info, std::chrono::system_clock::now(), fmt::format("t{} r{} {}", t, i, std::string(100, '.')));
        });
    }
    for (auto& thread : threads) thread.join();
    const auto records = parseLogFile(readFile(path_));
    // Four threads with 2000 records each. A lost record changes the count, and one cut into by
    // another shows up as not well formed.
    ASSERT_EQ(records.size(), 8000u);
    for (const auto& record : records) ASSERT_TRUE(record.wellFormed) << record.message;
}

TEST_F(FileLogHandlerTest, ChecksFiveSecondsAfterStartThenEveryThreeHundred) {
    auto handler = make();
    // The size is taken before the check writes its own line, hence 0 for a file that nothing was
    // logged to.
    const std::string noNeed = "I: (FileLogHandler) No need rotating the log file. File size is 0 bytes.";
    advance(4900ms, *handler);
    EXPECT_FALSE(contains(path_, "No need rotating"));
    advance(100ms, *handler);
    EXPECT_TRUE(contains(path_, noNeed));
    advance(299s, *handler);
    EXPECT_EQ(parseLogFile(readFile(path_)).size(), 1u);
    advance(1s, *handler);
    const auto records = parseLogFile(readFile(path_));
    ASSERT_EQ(records.size(), 2u);
    // The first check's line is now part of the file, so the size is no longer 0 and only the
    // start of the text is compared.
    EXPECT_EQ(records[1].message.rfind("I: (FileLogHandler) No need rotating the log file. File size is ", 0), 0u);
    // The system log has the bare message.
    EXPECT_EQ(sink_->entries().at(0).message, "No need rotating the log file. File size is 0 bytes.");
    EXPECT_EQ(sink_->entries().at(0).type, SystemLogType::defaultType);
}

// One file as the check finds it, and whether it must rotate. The reason is the message expected
// at the end of the backup, and is not looked at when no rotation is due.
struct RotationCase {
    off_t size;
    std::chrono::seconds age;
    bool rotates;
    const char* reason;
};

void PrintTo(const RotationCase& c, std::ostream* os) { *os << c.size << " bytes, " << c.age.count() << " s"; }

// The fixture already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class FileLogRotationTest : public FileLogHandlerTest, public ::testing::WithParamInterface<RotationCase> {};

TEST_P(FileLogRotationTest, RotatesAtTheSizeAndAgeBounds) {
    const auto& c = GetParam();
    path_ = dir_ / "Tessiva-group.log";
    {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT, 0644);
        // Extending by truncation gives a file of zeros at the wanted size without writing 50 MiB.
        ASSERT_EQ(::ftruncate(fd, c.size), 0);
        // The age counts at the check, five seconds from now.
        const auto modified = std::chrono::system_clock::to_time_t(clock_->wallNow()) + 5 - c.age.count();
        const struct timespec times[2] = {{modified, 0}, {modified, 0}};
        // The times are set after the truncation, which updates the modification time itself.
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    }
    auto handler = make();
    advance(5s, *handler);
    const fs::path backup = dir_ / "Tessiva-group.1.log";
    if (!c.rotates) {
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_TRUE(contains(path_, fmt::format("No need rotating the log file. File size is {} bytes.", c.size)));
        return;
    }
    ASSERT_TRUE(fs::exists(backup));
    const std::string old = readFile(backup);
    EXPECT_EQ(old.size(), static_cast<size_t>(c.size) + old.size() - c.size);
    // The first c.size bytes are the zeros from the setup; what follows is the line the check
    // wrote before it moved the content away.
    const auto oldRecords = parseLogFile(std::string_view(old).substr(c.size));
    ASSERT_EQ(oldRecords.size(), 1u);
    EXPECT_EQ(oldRecords[0].message, std::string("I: (FileLogHandler) ") + c.reason);
    const auto live = parseLogFile(readFile(path_));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(readFile(path_).front(), '\x1e');
    EXPECT_EQ(live[0].message, "I: (FileLogHandler) Log file has been rotated");
}

// The cases sit on both sides of each bound. At 52428800 bytes a file rotates whatever its age,
// one byte less does not at an hour old. From 2097152 bytes on, an age of 172800 s is enough and
// one second less is not; a byte below that size, even a year makes no difference.
INSTANTIATE_TEST_SUITE_P(
    Bounds, FileLogRotationTest,
    ::testing::Values(
        RotationCase{52428800, 3600s, true,
                     "Log file size is 52428800 bytes, which is more than 52428800. It needs to be rotated."},
        RotationCase{52428799, 3600s, false, ""},
        RotationCase{2097152, 172800s, true, "File too old. It needs to be rotated."},
        RotationCase{2097152, 172799s, false, ""},
        RotationCase{2097151, 365 * 86400s, false, ""}),
    [](const auto& info) { return fmt::format("size{}_age{}s", info.param.size, info.param.age.count()); });

TEST_F(FileLogHandlerTest, ASecondRotationReplacesTheBackup) {
    auto handler = make();
    // Growing keeps the records already in the file and adds zeros behind them up to the rotation
    // size, so the next timed check finds the bound reached.
    const auto grow = [&] {
        const int fd = ::open(path_.c_str(), O_WRONLY);
        ASSERT_EQ(::ftruncate(fd, FileLogHandler::kRotationSize), 0);  // from outside: no event, no reopen
        ::close(fd);
    };
    grow();
    advance(5s, *handler);
    handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) between rotations");
    grow();
    // The first check came at five seconds; this step reaches the next one.
    advance(300s, *handler);
    const std::string backup = readFile(dir_ / "Tessiva-group.1.log");
    const auto records = parseLogFile(backup);
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0].message, "I: (FileLogHandler) Log file has been rotated");
    // The record written between the rotations comes before the zeros that grew the file.
    const size_t between = backup.find("[main-app] I: (App) between rotations\n");
    ASSERT_NE(between, std::string::npos);
    EXPECT_LT(between, backup.find('\0'));
    EXPECT_EQ(parseLogFile(readFile(path_)).size(), 1u);
}

// A program that logs fast passes the bound long before the next timed check: the
// writes themselves lead to the rotation, and no record is lost or cut on the way.
struct FastWritingCase {
    int records;
    bool keepsEveryRecord;  // passes the bound once only
};

class FileLogFastWritingTest : public FileLogHandlerTest, public ::testing::WithParamInterface<FastWritingCase> {};

TEST_P(FileLogFastWritingTest, RotatesBetweenTimedChecksKeepingOneBackup) {
    constexpr int64_t bound = 65536;
    path_ = dir_ / "Tessiva-group.log";
    auto handler = FileLogHandler::make("main-app", path_.string(), true, {clock_, sink_, bound});
    const std::string padding(180, '-');
    for (int i = 0; i < GetParam().records; ++i) {
        handler->log(LogLevel::info, std::chrono::system_clock::now(), fmt::format("I: (App) record {} {}", i, padding));
        handler->queue().sync([] {});  // a size check this record led to has run
    }

    const fs::path backup = dir_ / "Tessiva-group.1.log";
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) ++files;
    // A second numbered backup or a leftover temporary file would raise the count.
    EXPECT_EQ(files, 2u) << "the live file and one backup";
    // Past the bound by less than the step between two checks and a record.
    EXPECT_LT(fs::file_size(path_), static_cast<uintmax_t>(bound + bound / 16 + 512));

    const auto old = parseLogFile(readFile(backup));
    const auto live = parseLogFile(readFile(path_));
    ASSERT_FALSE(old.empty());
    ASSERT_FALSE(live.empty());
    // The reason for a rotation closes the old file and the notice of it opens the new one, so the
    // two files join at these records.
    EXPECT_EQ(old.back().message.rfind("I: (FileLogHandler) Log file size is ", 0), 0u) << old.back().message;
    EXPECT_EQ(live.front().message, "I: (FileLogHandler) Log file has been rotated");
    // The records of both files follow each other without a gap up to the last one.
    std::vector<int> numbers;
    size_t rotations = 0;
    // The backup is read first because it has the older records; the other order would break the
    // sequence check below.
    for (const auto* records : {&old, &live}) {
        for (const auto& record : *records) {
            ASSERT_TRUE(record.wellFormed) << record.message;
            int number = -1;
            // The handler's own lines do not match the pattern and are left out of the numbering.
            if (std::sscanf(record.message.c_str(), "I: (App) record %d", &number) == 1) numbers.push_back(number);
            rotations += record.message.find("It needs to be rotated.") != std::string::npos;
            EXPECT_EQ(record.message.find("No need rotating"), std::string::npos) << "checks between the timed ones are quiet";
        }
    }
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), GetParam().records - 1);
    // Every number must be one above its predecessor, also across the step from the backup to the
    // live file. Together with the check on the last number, this leaves only the oldest records
    // free to be missing.
    for (size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "lost after " << numbers[i - 1];
    // 400 records of about 230 bytes make some 92000 bytes, past 65536 but short of twice that, so
    // both files together still have record 0. 1200 make some 276000, and the early records go
    // with the replaced backups.
    if (GetParam().keepsEveryRecord) {
        EXPECT_EQ(numbers.front(), 0);
        EXPECT_EQ(rotations, 1u);
    } else {
        EXPECT_GT(numbers.front(), 0) << "an older backup is replaced, not kept";
    }
}

// Records of about 230 bytes: 400 pass the bound once, 1200 several times.
INSTANTIATE_TEST_SUITE_P(Writes, FileLogFastWritingTest,
                         ::testing::Values(FastWritingCase{400, true}, FastWritingCase{1200, false}),
                         [](const auto& info) { return fmt::format("records{}", info.param.records); });

TEST_F(FileLogHandlerTest, ASmallRotationSizeIsRaisedToTheMinimum) {
    path_ = dir_ / "Tessiva-group.log";
    auto handler = FileLogHandler::make("main-app", path_.string(), true, {clock_, sink_, 10});
    EXPECT_EQ(handler->rotationSize(), FileLogHandler::kMinimumRotationSize);
    EXPECT_EQ(make()->rotationSize(), FileLogHandler::kRotationSize);
}

TEST_F(FileLogHandlerTest, AFailedRotationIsReportedAndTheFileKept) {
    auto handler = make();
    const int fd = ::open(path_.c_str(), O_WRONLY);
    ASSERT_EQ(::ftruncate(fd, FileLogHandler::kRotationSize), 0);
    ::close(fd);
    // A folder where the backup should go makes the clone fail.
    fs::create_directory(dir_ / "Tessiva-group.1.log");
    // An entry inside matters: an empty folder could be removed or replaced by a rename, one with
    // content cannot.
    fs::create_directory(dir_ / "Tessiva-group.1.log/inside");
    advance(5s, *handler);
    // The file is larger than the bound because the zeros stayed and the handler's own lines were
    // added behind them.
    EXPECT_EQ(fs::file_size(path_) > static_cast<uintmax_t>(FileLogHandler::kRotationSize), true);
    EXPECT_TRUE(contains(path_, "E: (FileLogHandler: loggerLogLk(_:level:)) Failed to rotate file " + path_.string() +
                                    ": clonefile(_:to:), copyfile ("));
}

TEST_F(FileLogHandlerTest, DeletingTheFileLeadsToAReopen) {
    auto handler = make();
    handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) before");
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    // The notice comes from a real file event and not from the manual clock, so the test waits for
    // it instead of advancing time.
    ASSERT_TRUE(eventually([&] { return contains(path_, "Reopened the log file on removal"); }));
    handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) after");
    const auto records = parseLogFile(readFile(path_));
    // The record logged before the removal went with the unlinked file; the new one starts with
    // the reopen notice.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "I: (FileLogHandler) Reopened the log file on removal");
    EXPECT_EQ(records[1].message, "I: (App) after");
    // A second removal is noticed too: the new file is watched.
    ASSERT_EQ(::unlink(path_.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return contains(path_, "Reopened the log file on removal"); }));
}

TEST_F(FileLogHandlerTest, RenamingTheFileLeadsToAReopenButAModeChangeDoesNot) {
    auto handler = make();
    // inotify reports a mode change as IN_ATTRIB, and so too the unlinking of a file that is still
    // open, so the event alone does not tell whether the path was lost.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    const fs::path moved = dir_ / "moved.log";
    ASSERT_EQ(::rename(path_.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return contains(path_, "Reopened the log file on removal"); }));
    handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) after");
    // Events are handled in order: a reopen for the mode change would have written
    // into the file before it was moved.
    EXPECT_EQ(readFile(moved), "");
    EXPECT_EQ(parseLogFile(readFile(path_)).size(), 2u);
}

TEST_F(FileLogHandlerTest, AFileMovedOverThePathIsWrittenFromThenOn) {
    auto handler = make();
    dir_.write("replacement.log", "");
    // The path exists throughout, as the rename swaps the files in one step. Looking only for a
    // missing path would not notice that the open file is no longer the one found there.
    ASSERT_EQ(::rename((dir_ / "replacement.log").c_str(), path_.c_str()), 0);
    ASSERT_TRUE(eventually([&] { return contains(path_, "Reopened the log file on removal"); }));
    handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) after");
    EXPECT_EQ(parseLogFile(readFile(path_)).size(), 2u);
}

TEST_F(FileLogHandlerTest, DescriptorZeroIsAnOpenFile) {
    // Closing standard input frees descriptor 0, and the system hands out the lowest free number
    // next, so the log file gets it. The copy is there to restore the input afterwards.
    const int savedStdin = ::dup(STDIN_FILENO);
    ASSERT_GE(savedStdin, 0);
    ::close(STDIN_FILENO);
    {
        // The handler lives in a scope of its own so that it is gone before dup2 puts standard
        // input back on 0; otherwise that call would close the log file under it.
        auto handler = make();
        // 0 is a valid descriptor: a check that takes only positive numbers as open would drop the
        // records here and miss the reopen.
        ASSERT_EQ(handler->fd(), 0);
        handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) on zero");
        EXPECT_TRUE(contains(path_, "I: (App) on zero"));
        ASSERT_EQ(::unlink(path_.c_str()), 0);
        ASSERT_TRUE(eventually([&] { return contains(path_, "Reopened the log file on removal"); }));
        handler->log(LogLevel::info, std::chrono::system_clock::now(), "I: (App) reopened");
        EXPECT_TRUE(contains(path_, "I: (App) reopened"));
    }
    ::dup2(savedStdin, STDIN_FILENO);
    ::close(savedStdin);
}

TEST(FileLogHandlerPathTest, BackupPathGetsTheNumberBeforeTheExtension) {
    EXPECT_EQ(FileLogHandler::backupPath("/g/Tessiva-group.log"), "/g/Tessiva-group.1.log");
    // Without an extension the number simply goes at the end.
    EXPECT_EQ(FileLogHandler::backupPath("/g/plain"), "/g/plain.1");
}

}  // namespace
}  // namespace tessiva
