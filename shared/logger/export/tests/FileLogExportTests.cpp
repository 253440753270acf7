/*
 * Runs FileLogManager exports and resets on real files in a temporary directory and compares the
 * resulting bytes. A typical test writes synthetic records to the current log and its backup,
 * exports into a separate out directory and derives the expected content from the same input
 * strings. The fixture's helpers spread records over subsystems and filter them back by name. With
 * one record per second, the edges of a window can be read off as record numbers. Two
 * parameterised suites repeat their checks over the selector kinds and over exports with and
 * without an end date.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "shared/errors/Error.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/RecordFormat.h"
#include "shared/logger/export/tests/LogRecords.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

using testing::at;
using testing::record;
namespace fs = std::filesystem;

// A current and a rotated log file, with the records each subsystem should get.
class FileLogExport : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it and members are initialised in
    // declaration order; store in turn needs logPath.
    testing::TempDir dir;
    std::string logPath = dir / "Tessiva-group.log";
    std::string rotatedPath = dir / "Tessiva-group.1.log";
    std::string out = dir / "out";
    FileLogManager store{logPath};

    void SetUp() override { fs::create_directory(out); }

    // Records at the given seconds, cycling through the subsystems.
    static std::string records(double from, double to, std::vector<std::string> subsystems, double step = 1) {
        std::string bytes;
        size_t i = 0;
        // Both ends count: records(0, 99) gives 100 records. The cycle starts over with each call,
        // so a window meant to match part of a longer run has to start on the same subsystem.
        for (double s = from; s <= to; s += step) bytes += record(at(s), subsystems[i++ % subsystems.size()], "msg");
        return bytes;
    }
    // The records of `bytes` whose subsystem is `name`, in order.
    static std::string only(const std::string& bytes, std::string_view name) {
        std::string result;
        size_t c = 0;
        while (c < bytes.size()) {
            // Searching from c + 1 steps over the record's own separator; the last record runs to
            // the end of bytes.
            size_t next = bytes.find('\x1e', c + 1);
            if (next == std::string::npos) next = bytes.size();
            const auto sub = FileLogManager::subsystemName(bytes, {c, next});
            if (sub && *sub == name) result += bytes.substr(c, next - c);
            c = next;
        }
        return result;
    }
    std::vector<std::string> names(const std::vector<std::string>& paths) {
        std::vector<std::string> result;
        for (const auto& p : paths) result.push_back(fs::path(p).filename());
        return result;
    }
    // A count is enough here: the returned files lie in out, so a leftover working file makes one
    // entry too many.
    bool onlyReturnedFilesRemain(const std::vector<std::string>& paths) {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            (void)entry;
            ++count;
        }
        return count == paths.size();
    }
};

TEST_F(FileLogExport, WholeWithoutDatesIsTheBackupThenTheCurrentFile) {
    const std::string old = records(0, 99, {"main-app", "ext"});
    const std::string current = records(100, 199, {"main-app", "ext"});
    testing::writeFile(rotatedPath, old);
    testing::writeFile(logPath, current);
    const auto paths = store.saveLogs(LogSubsystemSelector::whole(), out, {});
    ASSERT_EQ(names(paths), std::vector<std::string>{"Tessiva-group.log"});
    EXPECT_EQ(testing::readFile(paths[0]), old + current);
    EXPECT_TRUE(onlyReturnedFilesRemain(paths));
}

TEST_F(FileLogExport, WholeWithALimitKeepsTheNewestRecordsFromARecordStart) {
    const std::string old = records(0, 99, {"main-app"});
    const std::string current = records(100, 119, {"main-app"});
    testing::writeFile(rotatedPath, old);
    testing::writeFile(logPath, current);
    // The limit covers the current file plus 1000 bytes, so the cut falls inside the backup.
    const int64_t limit = static_cast<int64_t>(current.size()) + 1000;
    const auto paths = store.saveLogs(LogSubsystemSelector::whole(), out, {.maxSize = limit});
    const std::string exported = testing::readFile(paths.at(0));
    const std::string all = old + current;
    ASSERT_LE(exported.size(), static_cast<size_t>(limit));
    // Being larger than the current file proves that backup records were taken too. The size may
    // stay below the limit, because a record split by the cut is dropped.
    ASSERT_GT(exported.size(), current.size());
    EXPECT_EQ(exported[0], '\x1e');
    EXPECT_EQ(all.substr(all.size() - exported.size()), exported);
}

TEST_F(FileLogExport, SomeWritesOneFilePerListedSubsystemInOrderOfFirstRecord) {
    const std::string current = records(0, 59, {"ext", "main-app", "helper"});
    testing::writeFile(logPath, current);
    const auto paths = store.saveLogs(LogSubsystemSelector::some({"main-app", "ext", "absent"}), out,
                                      {.startDate = at(10.5), .endDate = at(40.5)});
    // ext comes first although main-app is listed first: the window opens at second 9, and 9 % 3
    // is 0, the turn of ext. The listed name without records gets no file.
    ASSERT_EQ(names(paths), (std::vector<std::string>{"ext.log", "main-app.log"}));
    // Start 10.5 lies in second 10 and reaches back to 9; end 40.5 runs to the close of second 40.
    // As 9 is a multiple of 3, the new cycle lines up with the one in the log.
    const std::string window = records(9, 40, {"ext", "main-app", "helper"});
    EXPECT_EQ(testing::readFile(paths[0]), only(window, "ext"));
    EXPECT_EQ(testing::readFile(paths[1]), only(window, "main-app"));
    EXPECT_TRUE(onlyReturnedFilesRemain(paths));
}

TEST_F(FileLogExport, WindowIsWidenedByOneSecondAtEachEnd) {
    std::string bytes;
    for (double s : {7.0, 8.0, 9.0, 10.2, 10.9, 20.0, 21.0, 21.5, 22.0}) bytes += record(at(s), "main-app", "m");
    testing::writeFile(logPath, bytes);
    const LogSavingOpts window{.startDate = at(10.5), .endDate = at(20.5)};
    std::string expected;
    // Start 10.5 lets in 9.0 but not 8.0; end 20.5 takes in second 20 and leaves out 21.0.
    for (double s : {9.0, 10.2, 10.9, 20.0}) expected += record(at(s), "main-app", "m");
    for (const auto& selector : {LogSubsystemSelector::whole(), LogSubsystemSelector::single({"main-app"})}) {
        const auto paths = store.saveLogs(selector, out, window);
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(testing::readFile(paths[0]), expected);
        // Empties out again, since the next selector writes a file of the same name.
        fs::remove(paths[0]);
    }
}

TEST_F(FileLogExport, SingleAndAllRouteBySubsystem) {
    const std::string old = records(0, 29, {"main-app", "ext", "helper"});
    // The last two names must not become files: one has a byte outside ASCII, the other holds a
    // path.
    const std::string current = records(30, 59, {"main-app", "ext", "helper"}) +
                                record(at(60), "weird\xff", "not ascii") + record(at(61), "../escape", "path");
    testing::writeFile(rotatedPath, old);
    testing::writeFile(logPath, current);
    const std::string both = old + current;
    const LogSavingOpts everything{.startDate = at(0)};

    auto paths = store.saveLogs(LogSubsystemSelector::single({"helper", "ext"}), out, everything);
    ASSERT_EQ(names(paths), std::vector<std::string>{"Tessiva-group.log"});
    std::string expected;
    // Two subsystems share one output in log order, so joining the results of only() for each name
    // would lose the interleaving.
    for (const auto& r : {old, current}) {
        size_t c = 0;
        while (c < r.size()) {
            size_t next = r.find('\x1e', c + 1);
            if (next == std::string::npos) next = r.size();
            auto sub = FileLogManager::subsystemName(r, {c, next});
            if (sub && (*sub == "helper" || *sub == "ext")) expected += r.substr(c, next - c);
            c = next;
        }
    }
    EXPECT_EQ(testing::readFile(paths[0]), expected);
    fs::remove(paths[0]);

    testing::ScopedLogCapture capture(LogLevel::debug);
    paths = store.saveLogs(LogSubsystemSelector::all(), out, everything);
    EXPECT_EQ(names(paths), (std::vector<std::string>{"main-app.log", "ext.log", "helper.log"}));
    for (const auto& path : paths) {
        EXPECT_EQ(testing::readFile(path), only(both, fs::path(path).stem().string()));
    }
    EXPECT_TRUE(capture.contains("SKIP unrecognized subsystem in range"));
    // The name ../escape joined to out would have put escape.log into dir.
    EXPECT_FALSE(fs::exists(dir / "escape.log"));
    EXPECT_TRUE(onlyReturnedFilesRemain(paths));
}

// Each output keeps only its newest bytes up to the limit, from a record start.
class FileLogExportCaps : public FileLogExport,
                          public ::testing::WithParamInterface<std::pair<const char*, LogSubsystemSelector>> {};

// The window covers seconds 99 to 350 and crosses from the backup to the current file at 200. The
// selector exports once without a limit, and each capped file then has to be the tail of its
// uncapped counterpart, so the limit applies per output and not to their sum.
TEST_P(FileLogExportCaps, EveryOutputIsItsOwnNewestPart) {
    testing::writeFile(rotatedPath, records(0, 199, {"main-app", "ext", "helper"}));
    testing::writeFile(logPath, records(200, 399, {"main-app", "ext", "helper"}));
    const auto& selector = GetParam().second;
    const LogSavingOpts unlimited{.startDate = at(100), .endDate = at(350)};
    const auto full = store.saveLogs(selector, out, unlimited);
    std::map<std::string, std::string> expected;
    for (const auto& path : full) expected[fs::path(path).filename()] = testing::readFile(path);
    for (const auto& path : full) fs::remove(path);

    LogSavingOpts capped = unlimited;
    capped.maxSize = 3000;
    const auto paths = store.saveLogs(selector, out, capped);
    ASSERT_EQ(names(paths), names(full));
    for (const auto& path : paths) {
        const std::string bytes = testing::readFile(path);
        const std::string& whole = expected[fs::path(path).filename()];
        // Makes sure that the limit bites; on a shorter file the tail check would prove nothing.
        ASSERT_GT(whole.size(), 3000u);
        EXPECT_LE(bytes.size(), 3000u);
        // Moving the cut to a record start costs less than one of these short records, so more
        // than 2000 of the 3000 bytes remain.
        EXPECT_GT(bytes.size(), 2000u);
        EXPECT_EQ(bytes[0], '\x1e');
        EXPECT_EQ(whole.substr(whole.size() - bytes.size()), bytes) << path;
    }
}

// The first half of each pair becomes the test's name suffix, which gtest wants unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Selectors, FileLogExportCaps,
    ::testing::Values(std::make_pair("all", LogSubsystemSelector::all()),
                      std::make_pair("some", LogSubsystemSelector::some({"ext", "helper"})),
                      std::make_pair("single", LogSubsystemSelector::single({"main-app"})),
                      std::make_pair("whole", LogSubsystemSelector::whole())),
    [](const auto& info) { return std::string(info.param.first); });

TEST_F(FileLogExport, WholeFromAStartWithALimitKeepsTheNewestRecords) {
    testing::writeFile(rotatedPath, records(0, 199, {"main-app"}));
    testing::writeFile(logPath, records(200, 399, {"main-app"}));
    const auto paths = store.saveLogs(LogSubsystemSelector::whole(), out, {.startDate = at(100), .maxSize = 3000});
    const std::string bytes = testing::readFile(paths.at(0));
    // Start 100 reaches back to second 99, inside the backup, but the newest 3000 bytes all lie in
    // the current file. Here the limit, not the start, decides where the output begins.
    const std::string all = records(99, 399, {"main-app"});
    EXPECT_LE(bytes.size(), 3000u);
    EXPECT_GT(bytes.size(), 2000u);
    EXPECT_EQ(all.substr(all.size() - bytes.size()), bytes);
}

TEST_F(FileLogExport, StartLaterThanTheBackupSkipsItWithARecord) {
    testing::writeFile(rotatedPath, records(0, 9, {"main-app"}));
    testing::writeFile(logPath, records(10, 29, {"main-app"}));
    testing::ScopedLogCapture capture;
    // The export wants second 19 onwards, yet the backup ends at second 9. That is no failure: the
    // backup adds no bytes and is named in the log.
    const auto paths = store.saveLogs(LogSubsystemSelector::whole(), out, {.startDate = at(20)});
    EXPECT_EQ(testing::readFile(paths.at(0)), records(19, 29, {"main-app"}));
    EXPECT_TRUE(capture.contains("No Date found in "));
    EXPECT_TRUE(capture.contains("Tessiva-group.1.log"));
}

TEST_F(FileLogExport, SevenDigitPidsAreRouted) {
    std::string bytes;
    // Odd records carry a seven-digit pid, which pushes the bracket past its usual offset.
    for (int i = 0; i < 10; ++i) bytes += record(at(i), i % 2 ? "ext" : "main-app", "m", i % 2 ? 4194303 : 77);
    testing::writeFile(logPath, bytes);
    const auto paths = store.saveLogs(LogSubsystemSelector::some({"ext"}), out, {.startDate = at(0)});
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(testing::readFile(paths[0]), only(bytes, "ext"));
    // only() uses the same subsystemName as its parser, so this check proves that it found all
    // five long-pid records.
    EXPECT_EQ(only(bytes, "ext").size(), 5 * record(at(1), "ext", "m", 4194303).size());
}

// Records of varied length over several read blocks: many of them straddle a block
// boundary, and one is longer than a whole block.
class FileLogExportBlocks : public FileLogExport,
                            public ::testing::WithParamInterface<bool> {};

TEST_P(FileLogExportBlocks, RecordsAcrossBlocksAreWrittenOnceAndWhole) {
    std::string bytes;
    size_t middle = 0;
    for (int i = 0; i < 3000; ++i) {
        // Lengths vary from 300 to 1799 bytes in scattered order, so block boundaries fall at
        // different places within records.
        std::string message(300 + (i * 7919) % 1500, static_cast<char>('a' + i % 26));
        // Larger than the read buffer, so no single read can hold this record.
        if (i == 1500) message = std::string(LogManagerProtocol::DEFAULT_READ_BUFSIZE + 12345, 'L');
        // Record 2396 is at 599.0 s, the first of second 599, which is where a start of 600.3 has
        // to begin.
        if (i == 2396) middle = bytes.size();
        bytes += record(at(i * 0.25), i % 3 == 0 ? "ext" : "main-app", message);
    }
    ASSERT_GT(bytes.size(), 4 * LogManagerProtocol::DEFAULT_READ_BUFSIZE);
    testing::writeFile(logPath, bytes);
    const bool withEnd = GetParam();
    // Start 1 reaches back to second 0, and the optional end at 760 lies past the last record at
    // 749.75, so both parameter values must yield the whole log.
    LogSavingOpts opts{.startDate = at(1)};
    if (withEnd) opts.endDate = at(3000 * 0.25 + 10);

    auto paths = store.saveLogs(LogSubsystemSelector::all(), out, opts);
    ASSERT_EQ(names(paths), (std::vector<std::string>{"ext.log", "main-app.log"}));
    EXPECT_EQ(testing::readFile(paths[0]), only(bytes, "ext"));
    EXPECT_EQ(testing::readFile(paths[1]), only(bytes, "main-app"));
    for (const auto& p : paths) fs::remove(p);

    paths = store.saveLogs(LogSubsystemSelector::whole(), out, opts);
    EXPECT_EQ(testing::readFile(paths.at(0)), bytes);
    fs::remove(paths[0]);

    // A start deep in the file: found by bisecting blocks, then by records.
    opts.startDate = at(600.3);
    paths = store.saveLogs(LogSubsystemSelector::some({"main-app"}), out, opts);
    EXPECT_EQ(testing::readFile(paths.at(0)), only(bytes.substr(middle), "main-app"));
}

INSTANTIATE_TEST_SUITE_P(EndKey, FileLogExportBlocks, ::testing::Bool());

TEST_F(FileLogExport, ResetEmptiesTheFileAndRemovesTheBackup) {
    testing::writeFile(rotatedPath, records(0, 9, {"main-app"}));
    testing::writeFile(logPath, records(10, 19, {"main-app"}));
    store.resetLog();
    EXPECT_EQ(testing::readFile(logPath), "");
    EXPECT_FALSE(fs::exists(rotatedPath));
}

// A failed open of the current file is logged rather than thrown, and the backup is left alone.
TEST_F(FileLogExport, ResetWithoutCurrentFileLogsAndKeepsTheBackup) {
    testing::writeFile(rotatedPath, "old");
    testing::ScopedLogCapture capture;
    store.resetLog();
    EXPECT_TRUE(capture.contains("resetLog(): open ("));
    EXPECT_TRUE(fs::exists(rotatedPath));
}

// Unlike a reset, an export without a current file throws, and it must leave nothing behind in
// out.
TEST_F(FileLogExport, MissingLogFileFailsTheExport) {
    EXPECT_THROW(store.saveLogs(LogSubsystemSelector::whole(), out, {}), WrappedError);
    EXPECT_TRUE(onlyReturnedFilesRemain({}));
}

}  // namespace
}  // namespace tessiva
