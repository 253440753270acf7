/*
 * Checks the functions that turn the raw text of a list into lines, rules and header values, and
 * that refuse text which is no list. The inputs are strings in memory, so no database or download
 * is involved. Most forms sit in tables that pair an input with its expected answer, where nullopt
 * means the input could not be read. Preprocessing gets the set of true names and a resolver for
 * includes as arguments, which lets a test choose the platform and see which includes were asked
 * for.
 */
#include <gtest/gtest.h>

#include "flm/library/Error.h"
#include "flm/library/FilterText.h"

namespace tessiva::flm::library {
namespace {

using Lines = std::vector<std::string>;

// Copies each view into a string so the result compares directly with the expected Lines.
Lines toStrings(const std::vector<std::string_view>& views) { return Lines(views.begin(), views.end()); }

struct SplitCase {
    std::string text;
    Lines lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, CutsAtEveryTerminatorKind) { EXPECT_EQ(toStrings(splitLines(GetParam().text)), GetParam().lines); }

// CR followed by LF is one cut, not two. A terminator ends its line and does not open another, so
// "a\r\nb\r\n" gives two lines and "\n" gives one empty line, while empty text gives none. In
// "a\n\r\nb" the LF and the CRLF are separate, which leaves one blank line between a and b.
INSTANTIATE_TEST_SUITE_P(Terminators, SplitLinesTest,
                         ::testing::Values(SplitCase{"a\nb", {"a", "b"}}, SplitCase{"a\rb", {"a", "b"}},
                                           SplitCase{"a\r\nb\r\n", {"a", "b"}}, SplitCase{"a\n\nb\n", {"a", "", "b"}},
                                           SplitCase{"a\r\rb", {"a", "", "b"}}, SplitCase{"", {}},
                                           SplitCase{"\n", {""}}, SplitCase{"a\n\r\nb", {"a", "", "b"}}));

TEST(Utf8Test, RefusesMalformedSequences) {
    EXPECT_TRUE(isValidUtf8("plain ||ads.example^"));
    // A two-byte and a four-byte sequence, next to plain ASCII.
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(isValidUtf8("\xC3"));              // cut short
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("\xFF"));
}

// Each byte that starts no sequence becomes one U+FFFD; whole sequences around it stay.
TEST(Utf8Test, ReplacesEveryByteThatStartsNoSequence) {
    // Some literals are split in two because a hex escape takes every hex digit after it: "\xFFb"
    // would be read as one number, not as a byte and the letter b.
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"a\xC3", "a\xEF\xBF\xBD"},                                                // cut short at the end
        {"\xC3.", "\xEF\xBF\xBD."},                                                // lead byte without its tail
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong
        {"\xED\xA0\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},             // surrogate
        {"\xF0\x9F\x98\x80\x80", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},               // stray continuation
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(withValidUtf8(text), expected);
        // Whatever went in, the repaired text must pass the check of the test above.
        EXPECT_TRUE(isValidUtf8(withValidUtf8(text)));
    }
}

struct ExpiresCase {
    std::string text;
    std::optional<int64_t> seconds;
};
class ExpiresTest : public ::testing::TestWithParam<ExpiresCase> {};
TEST_P(ExpiresTest, ReadsDaysHoursAndMinutes) { EXPECT_EQ(parseExpires(GetParam().text), GetParam().seconds); }
// A number without a unit counts days: "5" is 5 * 86400 = 432000. Words after the unit are
// ignored, as in "1 day (update frequency)". A negative count or an unknown unit gives nullopt,
// not zero, so callers can tell it from a real period.
INSTANTIATE_TEST_SUITE_P(Forms, ExpiresTest,
                         ::testing::Values(ExpiresCase{"4 days", 345600}, ExpiresCase{"1 day (update frequency)", 86400},
                                           ExpiresCase{"12 hours", 43200}, ExpiresCase{"30 minutes", 1800},
                                           ExpiresCase{"5", 432000}, ExpiresCase{"soon", std::nullopt},
                                           ExpiresCase{"-3 days", std::nullopt}, ExpiresCase{"2 fortnights", std::nullopt}));

struct ConditionCase {
    std::string expression;
    std::optional<bool> value;
};
class ConditionTest : public ::testing::TestWithParam<ConditionCase> {};
TEST_P(ConditionTest, EvaluatesAgainstTheTrueNames) {
    // Only these two names are true; every other name evaluates to false rather than to an error.
    EXPECT_EQ(evaluateCondition(GetParam().expression, {"env_safari", "cap_x"}), GetParam().value);
}
// False and nullopt are different answers: an unknown name is false, while an open parenthesis, a
// missing operand or an empty expression is nullopt. The 200 open parentheses check that deep
// nesting also ends in nullopt.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ConditionTest,
    ::testing::Values(ConditionCase{"env_safari", true}, ConditionCase{"env_firefox", false},
                      ConditionCase{"!env_firefox", true}, ConditionCase{"env_safari && cap_x", true},
                      ConditionCase{"env_safari && env_firefox", false}, ConditionCase{"env_firefox || cap_x", true},
                      ConditionCase{"!(env_firefox || env_chromium) && env_safari", true},
                      ConditionCase{"(env_safari", std::nullopt}, ConditionCase{"env_safari &&", std::nullopt},
                      ConditionCase{"", std::nullopt}, ConditionCase{std::string(200, '('), std::nullopt}));

// The outer condition holds, so b stays. The inner one does not, so c goes and its else branch
// keeps d. The first endif closes only the inner block, so e belongs to the outer else and goes.
// The affinity directive is no condition and passes through as a line.
TEST(PreprocessTest, KeepsOnlyTheBranchesOfThisPlatform) {
    const std::string text =
        "a\n!#if env_safari\nb\n!#if env_firefox\nc\n!#else\nd\n!#endif\n!#else\ne\n!#endif\n!#safari_cb_affinity(general)\nf\n";
    const auto result = preprocess(text, {"env_safari"}, nullptr);
    EXPECT_EQ(result.lines, (Lines{"a", "b", "d", "!#safari_cb_affinity(general)", "f"}));
}

// The name broken is in the true set, so x would survive if the missing parenthesis were
// overlooked.
TEST(PreprocessTest, AMalformedConditionSkipsItsBlock) {
    EXPECT_EQ(preprocess("!#if (broken\nx\n!#endif\ny", {"broken"}, nullptr).lines, (Lines{"y"}));
}

// The resolver records each target it is asked for. An include inside an inactive block must not
// even be requested, since resolving it could cost a read for nothing.
TEST(PreprocessTest, SplicesIncludesOnlyWhereActive) {
    std::vector<std::string> asked;
    auto resolver = [&](const std::string& target) {
        asked.push_back(target);
        return Lines{"inc1", "inc2"};
    };
    const auto result = preprocess("x\n!#include sub.txt\n!#if no\n!#include skipped.txt\n!#endif\ny", {}, resolver);
    EXPECT_EQ(result.lines, (Lines{"x", "inc1", "inc2", "y"}));
    EXPECT_EQ(asked, (Lines{"sub.txt"}));
}

// The bad byte costs its whole line, which is counted, and leaves the lines on either side alone.
TEST(PreprocessTest, DropsLinesThatAreNotUtf8) {
    const auto result = preprocess("good\nbad\xFF\r\nalso good", {}, nullptr);
    EXPECT_EQ(result.lines, (Lines{"good", "also good"}));
    EXPECT_EQ(result.droppedInvalidLines, 1u);
}

// The first rule ends the header, so the later title changes nothing. The spelling Licence fills
// license, the date is kept as text, and two days become 2 * 86400 = 172800.
TEST(HeaderTest, ReadsTheMetadataLines) {
    const Lines lines{"[Adblock Plus 2.0]",        "! Title: Sample list", "! Version: 202611",
                      "! Expires: 2 days (update)", "! Homepage: https://example.org/",
                      "! Licence: MIT",             "! Last modified: 14 Dec 2026",
                      "||ads.example^",             "! Title: not the header"};
    const auto h = parseHeader(lines);
    EXPECT_EQ(h.title, "Sample list");
    EXPECT_EQ(h.version, "202611");
    EXPECT_EQ(h.expiresSeconds, 172800);
    EXPECT_EQ(h.homepage, "https://example.org/");
    EXPECT_EQ(h.license, "MIT");
    EXPECT_EQ(h.timeUpdated, "14 Dec 2026");
}

TEST(RulesTest, CountsRulesButNotCommentsOrDirectives) {
    // The two are "##.ad" and "||x^". A single # followed by a space starts a comment, but ##
    // starts a rule. The directive is not counted, although isCommentOrEmpty does not call it a
    // comment either.
    EXPECT_EQ(countRules({"[Adblock Plus 2.0]", "! c", "# c", "", "##.ad", "||x^", "!#safari_cb_affinity(all)"}), 2);
    EXPECT_TRUE(isCommentOrEmpty("   "));
    EXPECT_FALSE(isCommentOrEmpty("##.banner"));
    EXPECT_FALSE(isCommentOrEmpty("!#safari_cb_affinity(privacy)"));
}

struct NotAFilterCase {
    std::string name;
    std::string body;
    // Makes test output show the name instead of the body, which may hold binary bytes.
    friend void PrintTo(const NotAFilterCase& c, std::ostream* os) { *os << c.name; }
};
class NotAFilterTest : public ::testing::TestWithParam<NotAFilterCase> {};
TEST_P(NotAFilterTest, IsRefusedWithItsOwnKind) {
    try {
        checkLooksLikeFilter(GetParam().body);
        FAIL() << "accepted";
    } catch (const FlmError& e) {
        // An error of another kind fails too: the record must say the content is likely not a
        // filter.
        EXPECT_TRUE(e.record().has_filter_content_is_likely_not_a_filter()) << e.what();
    }
}
// The binary body is given its length of 9, because a string built from the literal alone would
// stop at the first zero byte. In the last body three of four lines are not UTF-8, and the one
// good rule does not save it.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NotAFilterTest,
    ::testing::Values(NotAFilterCase{"Empty", ""}, NotAFilterCase{"Blank", " \n\r\n\t"},
                      NotAFilterCase{"Binary", std::string("PK\x03\x04\0\0zip", 9)},
                      NotAFilterCase{"Html", "<!DOCTYPE html><html><body>Sign in</body></html>"},
                      NotAFilterCase{"MostlyNotText", "\xFF\xFE\n\xC0\xC1\n||ok^\n\x80\x81"}),
    [](const auto& info) { return info.param.name; });

TEST(NotAFilterTest, AcceptsAnOrdinaryList) { EXPECT_NO_THROW(checkLooksLikeFilter("! Title: x\n||ads.example^\n")); }

}  // namespace
}  // namespace tessiva::flm::library
