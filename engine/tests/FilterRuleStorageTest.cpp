/*
 * These tests cover the rules file on disk: creating it from filter lines, reading records by
 * offset or by iterator, and refusing damaged files. Opening checks just the magic and the
 * presence of a count, so later damage surfaces on reading. The ways of reading differ there: the
 * iterator ends quietly, while indexing and recordOffsets throw. Several tests make a good file
 * first and then rewrite its bytes.
 */
#include <gtest/gtest.h>

#include "engine/AtomicFile.h"
#include "engine/FilterRuleStorage.h"
#include "engine/tests/TestHelpers.h"
#include "engine/ConverterRuleParser.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

using testing::hex;

std::string fileBytes(const tessiva::testing::TempDir& dir, const std::string& name) { return dir.read(name); }

std::string asString(const bytes::Buffer& b) { return std::string(b.begin(), b.end()); }

class FilterRuleStorageTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir{"engine-storage"};
    ConverterRuleParser parser{converter::SafariVersion::Case::safari15};
    std::filesystem::path path() const { return dir / "rules.bin"; }

    // Returns the message of a FilterRuleStorageError, or "opened" if there is none. A system
    // error isn't caught, so a file that can't be read would not pass for a bad header.
    std::string openError(const std::string& content) {
        dir.write("rules.bin", content);
        try {
            FilterRuleStorage::open(path());
        } catch (const FilterRuleStorageError& e) {
            return e.what();
        }
        return "opened";
    }
};

TEST_F(FilterRuleStorageTest, WorkedExampleIsFortyFiveBytes) {
    auto storage = FilterRuleStorage::create(path(), {"intranet##.ad"}, parser);
    // Magic (4), count (4) and length (4) plus the record of 33 bytes make 45. The length 21 hex
    // is 33 and does not count its own four bytes.
    std::string expected = asString(hex("46 52 53 30 | 01 00 00 00 | 21 00 00 00 |"
                                        "10 00 00 00 00 01 2A 00 00 00 00 00 00 00 00 01 00 08 69 6E 74 72 61 6E 65 "
                                        "74 00 00 00 03 2E 61 64"));
    EXPECT_EQ(fileBytes(dir, "rules.bin"), expected);
    EXPECT_EQ(storage->count(), 1u);
    auto it = storage->makeIterator();
    auto first = it.next();
    ASSERT_TRUE(first);
    // An offset names the length in front of a record, so the first is always 8, right after the
    // header.
    EXPECT_EQ(first->first.offset, 8u);
    EXPECT_EQ(first->second.cosmeticContent, ".ad");
    EXPECT_FALSE(it.next());
}

TEST_F(FilterRuleStorageTest, EmptyBuildIsHeaderOnly) {
    auto storage = FilterRuleStorage::create(path(), {}, parser);
    EXPECT_EQ(fileBytes(dir, "rules.bin"), asString(hex("46 52 53 30 00 00 00 00")));
    EXPECT_EQ(storage->count(), 0u);
    EXPECT_FALSE(storage->makeIterator().next());
}

TEST_F(FilterRuleStorageTest, OnlyConvertibleRulesAreWrittenAndIndexedByPosition) {
    // Two of the five lines become records: the hiding rule and the script rule. The blocking
    // rule, the exception and the empty line leave no gap and don't count.
    auto storage = FilterRuleStorage::create(
        path(), {"||blocking.test^", "a.test##.one", "a.test#@#.exception", "", "b.test#%#window.x=1"}, parser);
    ASSERT_EQ(storage->count(), 2u);
    auto it = storage->makeIterator();
    auto first = it.next();
    auto second = it.next();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first.offset, 8u);
    // The next record starts after the 8 header bytes, the 4 length bytes and the first record;
    // encoding that rule again gives its stored size.
    EXPECT_EQ(second->first.offset, 8u + 4u + first->second.toData().size());
    EXPECT_EQ((*storage)[second->first], second->second);
    EXPECT_EQ(second->second.cosmeticContent, "window.x=1");
}

TEST_F(FilterRuleStorageTest, OverlongRuleIsSkippedAndCounted) {
    tessiva::testing::TempDir scratch("engine-storage-fd");
    // 70000 bytes exceed the 65535 that a text's two-byte length can express.
    std::string huge = "a.test##." + std::string(70000, 'x');
    // The lambda ends the life of the temporary file before the result is opened, and commit puts
    // the contents at path().
    auto written = [&] {
        TempFile file(path());
        auto result = FilterRuleStorage::writeRules(file.fd(), {"a.test##.one", huge, "a.test##.two"}, parser);
        file.commit();
        return result;
    }();
    EXPECT_EQ(written.rulesCount, 2u);
    EXPECT_EQ(written.skippedTooLong, 1u);
    // The header has to hold the number of records written, 2, not the 3 lines given.
    EXPECT_EQ(FilterRuleStorage::open(path())->count(), 2u);
}

TEST_F(FilterRuleStorageTest, HeaderErrors) {
    EXPECT_EQ(openError(""), "Wrong magic header");
    // Too few bytes for the magic give the same error as wrong ones.
    EXPECT_EQ(openError("FRS"), "Wrong magic header");
    EXPECT_EQ(openError("XRS0\1\0\0\0"), "Wrong magic header");
    // The literal becomes a string that ends at its first zero byte, so five bytes are written:
    // the magic and one of the four count bytes.
    EXPECT_EQ(openError("FRS0\1\0"), "Missing rule count");
    EXPECT_THROW(FilterRuleStorage::open(dir / "missing.bin"), std::system_error);
}

TEST_F(FilterRuleStorageTest, CountBeyondTheRecordsEndsIterationQuietly) {
    FilterRuleStorage::create(path(), {"a.test##.one", "a.test##.two"}, parser);
    std::string content = dir.read("rules.bin");
    // Offset 4 is the low byte of the count, which now promises three records where two exist.
    // count() repeats the header without checking it.
    content[4] = 3;
    dir.write("rules.bin", content);
    auto storage = FilterRuleStorage::open(path());
    EXPECT_EQ(storage->count(), 3u);
    auto it = storage->makeIterator();
    EXPECT_TRUE(it.next());
    EXPECT_TRUE(it.next());
    EXPECT_FALSE(it.next());
}

TEST_F(FilterRuleStorageTest, TruncatedOrDamagedRecordsAreRefused) {
    FilterRuleStorage::create(path(), {"a.test##.one"}, parser);
    std::string content = dir.read("rules.bin");
    auto storage = FilterRuleStorage::open(path());
    // The offset equals the file size, the first position where not even a length can be read.
    try {
        (*storage)[{static_cast<std::uint32_t>(content.size())}];
        FAIL();
    } catch (const FilterRuleStorageError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot read length at offset " + std::to_string(content.size()));
    }

    // The count and the length stay intact and only the last data byte is missing, so the failure
    // moves from reading the length to reading the data.
    dir.write("cut.bin", content.substr(0, content.size() - 1));
    auto cut = FilterRuleStorage::open(dir / "cut.bin");
    EXPECT_FALSE(cut->makeIterator().next());
    try {
        (*cut)[{8}];
        FAIL();
    } catch (const FilterRuleStorageError& e) {
        EXPECT_STREQ(e.what(), "Cannot read rule data at offset 8");
    }

    // A length far beyond the file is refused without reading gigabytes.
    std::string huge = content;
    // Low byte first this is 0x7FFFFFFF, or 2147483647 bytes, which stays positive even as a
    // signed 32-bit number.
    huge[8] = '\xFF', huge[9] = '\xFF', huge[10] = '\xFF', huge[11] = '\x7F';
    dir.write("huge.bin", huge);
    auto damaged = FilterRuleStorage::open(dir / "huge.bin");
    EXPECT_FALSE(damaged->makeIterator().next());
    EXPECT_THROW((*damaged)[{8}], FilterRuleStorageError);
}

TEST_F(FilterRuleStorageTest, RecordOffsetsChainThroughTheWholeFileOrAreRefused) {
    FilterRuleStorage::create(path(), {"a.test##.one", "b.test##.two", "c.test##.three"}, parser);
    const std::string whole = dir.read("rules.bin");
    const auto offsets = FilterRuleStorage::open(path())->recordOffsets();
    ASSERT_EQ(offsets.size(), 3u);
    EXPECT_EQ(offsets[0], 8u);
    // Offsets must rise strictly; an equal one would mean a record without even its length bytes.
    for (size_t i = 1; i < offsets.size(); ++i) EXPECT_GT(offsets[i], offsets[i - 1]);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string longer = whole;
    // Only the low byte changes, giving a length of at least 255, more than this small file has
    // left.
    longer[8] = static_cast<char>(0xFF);  // the first record's length runs past the end
    for (const Case& c : {Case{"cut in half", whole.substr(0, whole.size() / 2)},
                          Case{"cut by one byte", whole.substr(0, whole.size() - 1)},
                          Case{"padded", whole + std::string(5, '\0')}, Case{"damaged length", longer}}) {
        dir.write("rules.bin", c.bytes);
        EXPECT_THROW(FilterRuleStorage::open(path())->recordOffsets(), FilterRuleStorageError) << c.what;
    }
}

// One pass gives the record starts and shows every byte once, in order, also when the
// file spans several read steps and its last record, longer than a step, crosses them.
TEST_F(FilterRuleStorageTest, RecordOffsetsShowEveryByteOnceInOrder) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back("site" + std::to_string(i) + ".test##.banner-" + std::to_string(i));
    std::string manyDomains;  // a record of 1.2 MB, more than one read step
    // 20000 domains of about 60 bytes stay below both 65535 limits, for list and text, so the rule
    // is stored rather than skipped as too long.
    for (int i = 0; i < 20000; ++i)
        manyDomains += (i ? "," : "") + std::string(50, 'd') + std::to_string(i) + ".test";
    lines.push_back(manyDomains + "##.everywhere");
    // The run without rules checks that the eight header bytes are shown even when no record
    // follows.
    for (const auto& [what, rules] : {std::pair{"many", lines}, std::pair{"none", std::vector<std::string>{}}}) {
        auto storage = FilterRuleStorage::create(path(), rules, parser);
        std::string seen;
        const auto offsets = storage->recordOffsets(
            [&](const std::uint8_t* data, std::size_t size) { seen.append(reinterpret_cast<const char*>(data), size); });
        EXPECT_EQ(seen, dir.read("rules.bin")) << what;
        // The iterator finds the record starts by its own route and so serves as a second opinion
        // on the offsets.
        std::vector<std::uint32_t> walked;
        auto it = storage->makeIterator();
        while (auto entry = it.next()) walked.push_back(entry->first.offset);
        EXPECT_EQ(offsets, walked) << what;
        // Matching the number of lines proves that the very long rule was written too.
        EXPECT_EQ(offsets.size(), rules.size()) << what;
    }
}

TEST_F(FilterRuleStorageTest, StorageKeepsReadingTheFileItOpened) {
    auto storage = FilterRuleStorage::create(path(), {"a.test##.old"}, parser);
    // The second create puts a new file at the path instead of overwriting the old one, so the
    // storage opened before goes on reading the old contents. An index built on those offsets
    // therefore stays valid during an update.
    FilterRuleStorage::create(path(), {"a.test##.new-and-longer"}, parser);
    EXPECT_EQ((*storage)[{8}].cosmeticContent, ".old");
    EXPECT_EQ((*FilterRuleStorage::open(path()))[{8}].cosmeticContent, ".new-and-longer");
}

}  // namespace
}  // namespace tessiva::engine
