/*
 * Tests the static helpers of FileLogManager that work on raw log bytes: building a date key,
 * searching a block for the record nearest to a date, reading the subsystem out of a header, and
 * copying the head or tail of a file. The search tests build blocks from generated records and
 * remember where each one starts, so that a result can be compared with an exact byte offset.
 * Other cases feed in cut records and random bytes to pin down what happens at the edges of the
 * range.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "shared/errors/Error.h"
#include "shared/logger/export/FileLogManager.h"
#include "shared/logger/export/tests/LogRecords.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

using testing::at;
using testing::record;
using Kind = LogSearchResult::Kind;

// Keeps the joined records together with the offset of each one: starts[i] is the position of the
// separator that opens record i.
struct Block {
    std::string bytes;
    std::vector<size_t> starts;
    void add(double second, std::string_view subsystem = "main-app", std::string_view message = "I: (App) text") {
        starts.push_back(bytes.size());
        bytes += record(at(second), subsystem, message);
    }
};

Block blockAt(std::initializer_list<double> seconds) {
    Block block;
    for (double second : seconds) block.add(second);
    return block;
}

LogSearchResult search(const Block& block, double keySecond, bool preferEarlier = false) {
    // The key includes the separator, so it matches at the start of a record and not at a date
    // quoted inside a message.
    const std::string key = FileLogManager::dateKey(at(keySecond), true);
    return FileLogManager::searchDate(key, block.bytes, {0, block.bytes.size()}, preferEarlier);
}

TEST(LogDateKey, IsSeparatorAndDateWithoutMilliseconds) {
    const std::string key = FileLogManager::dateKey(at(3723.042), true);
    // One separator plus the 19 characters of a date to the second. The separator moves every date
    // position up by one, which puts the first '-' at 5 and the space at 11.
    ASSERT_EQ(key.size(), 20u);
    EXPECT_EQ(key[0], '\x1e');
    EXPECT_EQ(key.substr(1) + ".042", logexport::formatRecordDate(at(3723.042)));
    EXPECT_EQ(key[5], '-');
    EXPECT_EQ(key[11], ' ');
    EXPECT_EQ(FileLogManager::dateKey(at(3723.042), false), key.substr(1));
    EXPECT_EQ(record(at(3723.042), "x", "y").substr(0, 20), key);
}

struct SearchCase {
    const char* name;
    double key;
    bool preferEarlier;
    Kind kind;
    size_t recordIndex;
};

class SearchDate : public ::testing::TestWithParam<SearchCase> {};

TEST_P(SearchDate, FindsRecordStarts) {
    const Block block = blockAt({10, 20, 30, 40, 50});
    const auto& c = GetParam();
    EXPECT_EQ(search(block, c.key, c.preferEarlier), (LogSearchResult{c.kind, block.starts[c.recordIndex]}));
}

// With records at 10 to 50, key 25 lies between indexes 1 and 2, and preferEarlier picks the side.
// Outside the block there is only one neighbour, so key 60 gives the earlier record 4 although
// preferEarlier is false. Key 30.999 finds record 2 because the key drops the milliseconds.
INSTANTIATE_TEST_SUITE_P(Cases, SearchDate,
                         ::testing::Values(SearchCase{"firstIsTheKey", 10, false, Kind::found, 0},
                                           SearchCase{"firstIsLater", 5, false, Kind::foundLaterDate, 0},
                                           SearchCase{"lastIsTheKey", 50, false, Kind::found, 4},
                                           SearchCase{"lastIsEarlier", 60, false, Kind::foundEarlierDate, 4},
                                           SearchCase{"middleExact", 30, false, Kind::found, 2},
                                           SearchCase{"betweenLater", 25, false, Kind::foundLaterDate, 2},
                                           SearchCase{"betweenEarlier", 25, true, Kind::foundEarlierDate, 1},
                                           SearchCase{"subSecondIgnored", 30.999, false, Kind::found, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SearchDate, EveryRecordOfALargeBlockIsFoundByBinarySearch) {
    Block block;
    // Records sit on even seconds, so each odd second falls between two of them. Message lengths
    // run from 0 to 49, which keeps record starts from being evenly spaced.
    for (int i = 0; i < 2000; ++i) block.add(2.0 * i, i % 3 ? "ext" : "main-app", std::string(i % 50, 'x'));
    // For i = 3, key 6 must give starts[3], and key 7 must give starts[4] or, preferring the
    // earlier one, starts[3]. Stopping before 1999 keeps i + 1 inside the vector.
    for (int i = 1; i < 1999; ++i) {
        ASSERT_EQ(search(block, 2.0 * i), (LogSearchResult{Kind::found, block.starts[i]})) << i;
        ASSERT_EQ(search(block, 2.0 * i + 1), (LogSearchResult{Kind::foundLaterDate, block.starts[i + 1]})) << i;
        ASSERT_EQ(search(block, 2.0 * i + 1, true), (LogSearchResult{Kind::foundEarlierDate, block.starts[i]})) << i;
    }
}

TEST(SearchDate, CutOffOrMissingRecords) {
    const std::string one = record(at(10), "main-app", "text");
    const std::string key = FileLogManager::dateKey(at(20), true);
    // The first record is cut before its date ends.
    EXPECT_EQ(FileLogManager::searchDate(key, one.substr(0, 10), {0, 10}, false),
              (LogSearchResult{Kind::incompleteData, 0}));
    EXPECT_EQ(FileLogManager::searchDate(key, "no separator here", {0, 17}, false), LogSearchResult::notFound());
    // A single earlier record leaves no second start to search from.
    EXPECT_EQ(FileLogManager::searchDate(key, one, {0, one.size()}, false), LogSearchResult::notFound());
    // A last record cut by the block end.
    const std::string two = one + record(at(30), "main-app", "text").substr(0, 12);
    // The 12 bytes kept are the separator, the day and a space, so the time is missing. The
    // reported position is that of the cut record, not of the block.
    EXPECT_EQ(FileLogManager::searchDate(key, two, {0, two.size()}, false),
              (LogSearchResult{Kind::incompleteData, one.size()}));
}

TEST(SearchDate, ArbitraryBytesEndInsideTheSearchedRange) {
    // Real records mixed with stray separators and cut headers, from a fixed seed.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string bytes;
        const int pieces = 1 + static_cast<int>(random() % 40);
        for (int i = 0; i < pieces; ++i) {
            switch (random() % 4) {
                case 0: bytes += record(at(random() % 100), "main-app", "m"); break;
                case 1: bytes += std::string(random() % 30, '\x1e'); break;
                case 2: bytes += record(at(random() % 100), "ext", "m").substr(0, random() % 30); break;
                default: bytes += std::string(random() % 50, static_cast<char>(random()));
            }
        }
        const std::string key = FileLogManager::dateKey(at(random() % 100), true);
        // The lower bound may fall in the middle of a record. The empty case is separate because a
        // remainder by zero is undefined.
        const size_t lower = bytes.empty() ? 0 : random() % bytes.size();
        for (bool preferEarlier : {false, true}) {
            const auto result = FileLogManager::searchDate(key, bytes, {lower, bytes.size()}, preferEarlier);
            // Only notFound carries no position to check. Every other kind, incompleteData
            // included, must point at a separator inside the range.
            if (result.kind == Kind::notFound) continue;
            ASSERT_GE(result.position, lower);
            ASSERT_LT(result.position, bytes.size());
            ASSERT_EQ(bytes[result.position], '\x1e');
        }
    }
}

struct SubsystemCase {
    const char* name;
    std::string bytes;
    std::optional<std::string> expected;
};

class SubsystemName : public ::testing::TestWithParam<SubsystemCase> {};

TEST_P(SubsystemName, TakesTheBracketedName) {
    const auto& c = GetParam();
    const auto name = FileLogManager::subsystemName(c.bytes, {0, c.bytes.size()});
    EXPECT_EQ(name ? std::optional<std::string>(std::string(*name)) : std::nullopt, c.expected);
}

// The header takes 40 bytes before the bracket, so "sub" occupies bytes 41 to 43. Cutting at 41
// leaves the bracket with no name, and cutting at 44 leaves the name unclosed. A seven-digit
// process id overflows its five-wide field and moves the name two bytes on, so a fixed offset
// alone would not find it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubsystemName,
    ::testing::Values(SubsystemCase{"usual", record(at(0), "sub", "text"), "sub"},
                      SubsystemCase{"sevenDigitPid", record(at(0), "sub", "text", 4194303), "sub"},
                      SubsystemCase{"tooShort", record(at(0), "sub", "text").substr(0, 41), std::nullopt},
                      SubsystemCase{"noClosingBracket", record(at(0), "sub", "text").substr(0, 44), std::nullopt},
                      SubsystemCase{"noHeader", "\x1eplain text without any header at all....", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class CopyFile : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::string source = dir / "source.log";
    std::string target = dir / "target.log";
};

TEST_F(CopyFile, TailStartsAtTheFirstSeparatorInIt) {
    std::string bytes(1000, 'a');
    bytes[0] = '\x1e';
    bytes[950] = '\x1e';
    testing::writeFile(source, bytes);
    // A negative size asks for the tail: the last 100 of 1000 bytes start at 900, and the copy
    // then skips ahead to the separator at 950. The separator at 0 lies outside the tail and plays
    // no part.
    FileLogManager::copyFile(source, target, false, -100, '\x1e');
    EXPECT_EQ(testing::readFile(target), bytes.substr(950));
    bytes[950] = 'a';
    testing::writeFile(source, bytes);
    // With no separator in the tail, the whole tail from 900 is copied instead of nothing.
    FileLogManager::copyFile(source, target, false, -100, '\x1e');
    EXPECT_EQ(testing::readFile(target), bytes.substr(900));
}

TEST_F(CopyFile, WholeHeadAppendAndZero) {
    std::string bytes;
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>('a' + i % 26);
    testing::writeFile(source, bytes);
    FileLogManager::copyFile(source, target, false, INT64_MAX, std::nullopt);
    EXPECT_EQ(testing::readFile(target), bytes);
    // A tail longer than the file means the whole file, here added after the first copy. The bytes
    // hold no separator, so nothing is skipped.
    FileLogManager::copyFile(source, target, true, -INT64_MAX, '\x1e');
    EXPECT_EQ(testing::readFile(target), bytes + bytes);
    FileLogManager::copyFile(source, target, false, 10, std::nullopt);
    EXPECT_EQ(testing::readFile(target), bytes.substr(0, 10));
    // Size zero copies nothing: with append the target keeps its 10 bytes, and without it, below,
    // the target is emptied.
    FileLogManager::copyFile(source, target, true, 0, std::nullopt);
    EXPECT_EQ(testing::readFile(target), bytes.substr(0, 10));
    FileLogManager::copyFile(source, target, false, 0, std::nullopt);
    EXPECT_EQ(testing::readFile(target), "");
}

TEST_F(CopyFile, MissingSourceThrowsWithContext) {
    try {
        FileLogManager::copyFile(dir / "missing", target, false, -1, std::nullopt);
        // FAIL leaves the test by returning, so the handler below does not catch it. An exception
        // of another type escapes and gtest counts it as a failure.
        FAIL();
    } catch (const WrappedError& error) {
        EXPECT_NE(std::string(error.what()).find("copyfile(_:to:append:maxSize:seekSeparator:)"), std::string::npos);
    }
}

}  // namespace
}  // namespace tessiva
