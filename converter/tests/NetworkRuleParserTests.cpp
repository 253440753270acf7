/*
 * Checks the text-level work on a rule: cutting it into pattern, options and exception flag,
 * reading the host out of a pattern, and turning a non-ASCII host into its ASCII form. The
 * functions get plain strings, and no rule object is built. The tables hold inputs whose outcome
 * can hang on one character, such as a dollar sign inside a regular expression or a slash after
 * the host.
 */
#include <gtest/gtest.h>

#include "converter/NetworkRuleParser.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

namespace P = NetworkRuleParser;

struct SplitRow {
    std::string text;
    std::string pattern;
    std::optional<std::string> options;
    bool whitelist;
};

std::ostream& operator<<(std::ostream& os, const SplitRow& row) { return os << row.text; }

class RuleTextSplit : public ::testing::TestWithParam<SplitRow> {};

TEST_P(RuleTextSplit, Splits) {
    const auto& row = GetParam();
    const auto parts = P::parseRuleText(row.text);
    EXPECT_EQ(parts.pattern, row.pattern);
    // The options are copied into an optional string to match the row's type; a missing part stays
    // nullopt and so differs from an empty one.
    EXPECT_EQ(parts.options ? std::optional<std::string>(*parts.options) : std::nullopt, row.options);
    EXPECT_EQ(parts.whitelist, row.whitelist);
}

// The cut falls at the last $ that qualifies: a$b$c gives a$b and c. A $ at the very end, one
// after a backslash and the one before the closing slash of /banner$/ do not qualify and stay in
// the pattern. With @@$ the marker is taken off, and the lone $ left is the pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleTextSplit,
    ::testing::Values(SplitRow{"@@||example.org^$document", "||example.org^", "document", true},
                      SplitRow{"||example.org^", "||example.org^", std::nullopt, false},
                      SplitRow{"||example.org^$", "||example.org^$", std::nullopt, false},
                      SplitRow{"/banner$/$script", "/banner$/", "script", false},
                      SplitRow{"/banner$/", "/banner$/", std::nullopt, false},
                      SplitRow{"||example.org/a\\$b$image", "||example.org/a\\$b", "image", false},
                      SplitRow{"$third-party", "", "third-party", false},
                      SplitRow{"@@", "", std::nullopt, true},
                      SplitRow{"a", "a", std::nullopt, false},
                      SplitRow{"a$b$c", "a$b", "c", false},
                      SplitRow{"@@$", "$", std::nullopt, true}));

TEST(RuleTextSplit, EmptyTextIsTooShort) {
    try {
        P::parseRuleText("");
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error, SyntaxError::invalidRule("Rule is too short"));
    }
}

struct PatternDomainRow {
    std::string pattern;
    std::string domain;
    // True when something other than a closing ^ or a lone / follows the host; $image counts too,
    // since extractDomain does not cut options off.
    bool matchesPath;
};

std::ostream& operator<<(std::ostream& os, const PatternDomainRow& row) { return os << row.pattern; }

class ExtractDomain : public ::testing::TestWithParam<PatternDomainRow> {};

TEST_P(ExtractDomain, Extracts) {
    const auto& row = GetParam();
    const auto result = P::extractDomain(row.pattern);
    EXPECT_EQ(result.domain, row.domain);
    EXPECT_EQ(result.patternMatchesPath, row.matchesPath);
}

// An empty domain means that no usable host was read, and nothing is thrown: upper case, a
// wildcard, a port or a leading hyphen each give one. A trailing dot after a full host is kept as
// part of the domain.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractDomain,
    ::testing::Values(PatternDomainRow{"||example.org^", "example.org", false}, PatternDomainRow{"||example.org/path", "example.org", true},
                      PatternDomainRow{"||example.org/", "example.org", false},
                      PatternDomainRow{"|https://example.org/x", "example.org", true}, PatternDomainRow{"example.org", "example.org", false},
                      PatternDomainRow{"||ab.c^", "", false}, PatternDomainRow{"||Example.org^", "", false},
                      PatternDomainRow{"||*.example.org^", "", false}, PatternDomainRow{"||example.org:8080/", "", false},
                      PatternDomainRow{"||-example.org^", "", false}, PatternDomainRow{"||example.", "", false},
                      PatternDomainRow{"||example.org.^", "example.org.", false}, PatternDomainRow{"||", "", false},
                      PatternDomainRow{"", "", false}, PatternDomainRow{"||example.org$image", "example.org", true},
                      PatternDomainRow{"||bücher.example^", "bücher.example", false}));

// Each of the 18 prefixes is recognised and skipped.
class UrlPrefixes : public ::testing::TestWithParam<std::string> {};

TEST_P(UrlPrefixes, DomainFollowsThePrefix) {
    const std::string pattern = GetParam() + "ads.example.org/x";
    const auto result = P::extractDomain(pattern);
    EXPECT_EQ(result.domain, "ads.example.org") << GetParam();
    EXPECT_TRUE(result.patternMatchesPath);
}

INSTANTIATE_TEST_SUITE_P(All18, UrlPrefixes,
                         ::testing::Values("||", "@@||", "|https://", "|http://", "@@|https://", "@@|http://", "|ws://",
                                           "|wss://", "@@|ws://", "@@|wss://", "//", "://", "@@//", "@@://", "https://",
                                           "http://", "@@https://", "@@http://"));

TEST(UrlPrefixes, UnknownPrefixIsPartOfTheDomain) {
    // The unrecognised | or @@ stays in front of the host, and neither can be part of one, so the
    // domain comes out empty.
    EXPECT_EQ(P::extractDomain("|ftp://ads.example/").domain, "");
    EXPECT_EQ(P::extractDomain("@@ads.example.org/").domain, "");
}

TEST(EncodeDomain, EncodesOnlyNonASCIIHosts) {
    EXPECT_EQ(P::encodeDomainIfRequired(std::string("||bücher.example^")), "||xn--bcher-kva.example^");
    EXPECT_EQ(P::encodeDomainIfRequired(std::string("||example.org^")), "||example.org^");
    EXPECT_EQ(P::encodeDomainIfRequired(std::nullopt), std::nullopt);
    // The encoded host replaces its text wherever it occurs, so the same word in the path changes
    // as well.
    EXPECT_EQ(P::encodeDomainIfRequired(std::string("|https://bücher.example/bücher.example")),
              "|https://xn--bcher-kva.example/xn--bcher-kva.example");
}

}  // namespace
}  // namespace tessiva::converter
