#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <random>
#include <string>
#include <vector>

#include "flm/client/GraphemeCount.h"
#include "testsupport/RepeatedText.h"

namespace tessiva::flm {
namespace {

std::string utf8(UChar32 c) {
    char bytes[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(bytes, length, 4, c, error);
    return std::string(bytes, static_cast<std::size_t>(length));
}

// Random texts drawn from `pool`, each compared with ICU's own count, whole and cut short.
void expectICUCounts(const std::vector<std::string>& pool, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(1, 12);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int n = length(random); n > 0; --n) text += pool[pick(random)];
        const std::size_t whole = countGraphemesWithICU(text, SIZE_MAX - 1);
        ASSERT_EQ(countGraphemes(text, SIZE_MAX - 1), whole) << ::testing::PrintToString(text);
        for (std::size_t stop : {std::size_t{0}, std::size_t{1}, whole / 2, whole})
            ASSERT_EQ(countGraphemes(text, stop), countGraphemesWithICU(text, stop)) << ::testing::PrintToString(text);
    }
}

// Letters, every kind of mark, controls, CR LF, prepended signs, Indic conjuncts.
std::vector<std::string> plainPool() {
    std::vector<std::string> pool{"a", "Z", " ", "\r", "\n", "\t", "\x7f"};
    for (UChar32 c : {0x00E9, 0x0301, 0x0308, 0x200D, 0xFE0F, 0x0903, 0x0915, 0x094D, 0x0600, 0x0E33, 0x0E01,
                      0x200B, 0x00AD, 0x0085, 0xE0020, 0x05D0, 0x0627, 0x3042, 0x4E00, 0x1D165})
        pool.push_back(utf8(c));
    return pool;
}

TEST(GraphemeCountTest, PlainTextCountsAsICUCountsIt) { expectICUCounts(plainPool(), 7); }

// Hangul syllables, emoji sequences, regional indicators and broken bytes among them.
TEST(GraphemeCountTest, TextNeedingTheFullRulesCountsAsICUCountsIt) {
    auto pool = plainPool();
    for (UChar32 c : {0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0x1F44D, 0x1F3FB, 0x1F468, 0x2764, 0x1F1E6, 0x1F1E8,
                      0x00A9})
        pool.push_back(utf8(c));
    pool.push_back("\xFF");
    pool.push_back("\xC3");
    pool.push_back("\xED\xA0\x80");  // a surrogate in UTF-8
    expectICUCounts(pool, 11);
}

TEST(GraphemeCountTest, LongRunsOfCombinedCharacters) {
    std::string text;
    for (int i = 0; i < 70000; ++i) text += "e\xCC\x81";
    EXPECT_EQ(countGraphemes(text, SIZE_MAX - 1), 70000u);
    EXPECT_EQ(countGraphemes(text, 65536), 65537u) << "stops one past the limit";
    EXPECT_EQ(countGraphemes("", 10), 0u);
}

TEST(GraphemeCountTest, CharactersAreCountedOnlyPastTheByteLength) {
    EXPECT_FALSE(exceedsCharacters(std::string(10, 'a'), 10));
    EXPECT_TRUE(exceedsCharacters(std::string(11, 'a'), 10));
    EXPECT_FALSE(exceedsCharacters(tessiva::testing::repeated("\xF0\x9F\x91\x8D", 10), 10));  // 40 bytes, 10 characters
    EXPECT_TRUE(exceedsCharacters(tessiva::testing::repeated("\xF0\x9F\x91\x8D", 11), 10));
    // More code points than the limit, but not more characters: walked, and let through.
    EXPECT_FALSE(exceedsCharacters(std::string(9, 'a') + "e\xCC\x81", 10));
    EXPECT_TRUE(exceedsCharacters(std::string(10, 'a') + "e\xCC\x81", 10));
}

}  // namespace
}  // namespace tessiva::flm
