/*
 * Checks that the values of cookie and authorization headers are replaced by "stripped" while the
 * rest of the text survives. A table fixes the edge cases, one test covers the in-place form and
 * its return value, and a randomized test compares the function with a single RE2 pass that acts
 * as the specification.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <random>

#include "shared/strings/SensitiveData.h"

namespace tessiva {
namespace {

struct StripCase {
    const char* input;
    const char* expected;
};

// PrintToString escapes line breaks, so a row with several lines stays readable in a failure
// message.
void PrintTo(const StripCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.input)); }

class StrippingTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StrippingTest, ReplacesHeaderValuesOnly) {
    EXPECT_EQ(strippingSensitiveData(GetParam().input), GetParam().expected);
}

// The header name may follow other text, as in "X-Cookie", but needs ": " and at least one value
// character before the line ends. A carriage return counts as part of the value and goes with it,
// while lines without a header keep theirs. Case folding is Unicode-wide: the Kelvin sign matches
// k and the long s matches s, and both are kept in the output.
INSTANTIATE_TEST_SUITE_P(
    Headers, StrippingTest,
    ::testing::Values(StripCase{"Cookie: a=b; c=d", "Cookie: stripped"},
                      StripCase{"set-cookie: x", "set-cookie: stripped"},
                      StripCase{"AUTHORIZATION: Bearer t", "AUTHORIZATION: stripped"},
                      StripCase{"X-Cookie: v", "X-Cookie: stripped"},
                      StripCase{"GET /\nCookie: s=1\nHost: h", "GET /\nCookie: stripped\nHost: h"},
                      StripCase{"Cookie:nospace", "Cookie:nospace"},
                      StripCase{"Cookie: ", "Cookie: "},
                      StripCase{"Cookie: \nnext", "Cookie: \nnext"},
                      StripCase{"Authorization: a\r\nCookie: b\r\n", "Authorization: stripped\nCookie: stripped\n"},
                      StripCase{"😀\r\n😀 Set-Cookie: id=1", "😀\r\n😀 Set-Cookie: stripped"},
                      StripCase{"COO\u212Aie: v", "COO\u212Aie: stripped"},
                      StripCase{"\u017Fet-cookie: v", "\u017Fet-cookie: stripped"},
                      StripCase{"Cookie: a\nCookie: b\n", "Cookie: stripped\nCookie: stripped\n"},
                      StripCase{"I: (Net) Content-Type: text/html", "I: (Net) Content-Type: text/html"},
                      StripCase{"no secrets here", "no secrets here"}));

TEST(StrippingTest, InPlaceFormReportsWhetherItReplaced) {
    std::string text = "cookie: 1 and cookie: 2";
    EXPECT_TRUE(stripSensitiveData(text));
    // The first value runs to the end of the line and swallows the second header, so one
    // replacement remains.
    EXPECT_EQ(text, "cookie: stripped");
    std::string clean = "I: (App) started";
    EXPECT_FALSE(stripSensitiveData(clean));
}

// The fast path looks only at lines around ": "; it must give what one replacing pass
// over the whole text gives, for texts built from the pieces that matter.
TEST(StrippingTest, AgreesWithOnePassOverTheWholeText) {
    RE2::Options options;
    options.set_case_sensitive(false);
    const RE2 reference("((set-)?cookie|authorization): ([^\n]+)", options);
    const std::vector<std::string> pieces{"cookie", "Cookie", "COO\u212Aie", "\u017Fet-", "set-", "authorization",
                                          "Authorization", ": ", ":", " ", "\n", "\r\n", "x", "=", "é", "😀",
                                          "X-", "I: (Net) ", "\x1e", "\xff"};
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        // Zero to eleven pieces, so the empty text occurs too.
        const int count = static_cast<int>(random() % 12);
        for (int k = 0; k < count; ++k) text += pieces[random() % pieces.size()];
        std::string expected = text;
        RE2::GlobalReplace(&expected, reference, "\\1: stripped");
        ASSERT_EQ(strippingSensitiveData(text), expected) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tessiva
