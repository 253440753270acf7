/*
 * Feeds tables of filter patterns and regular expressions through SimpleRegex and SafariRegex and
 * compares each result with an exact expectation. One table pins the regex text that
 * createRegexText builds from a filter pattern. Another pins the verdict of isSupported, which
 * returns nothing for an accepted expression and an error for a refused one. Plain tests between
 * them cover the helpers that take apart or unescape a finished regex.
 */
#include <gtest/gtest.h>

#include "converter/SafariRegex.h"
#include "converter/SimpleRegex.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

struct PatternRow {
    std::string pattern;
    std::string regex;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// PatternRow. Without it a failing row would be printed as raw bytes instead of its pattern.
std::ostream& operator<<(std::ostream& os, const PatternRow& row) { return os << row.pattern; }

class CreateRegexText : public ::testing::TestWithParam<PatternRow> {};

// The comparison is on text, so a regex that matches the same URLs but is spelled differently
// still fails.
TEST_P(CreateRegexText, Converts) { EXPECT_EQ(SimpleRegex::createRegexText(GetParam().pattern), GetParam().regex); }

// A leading "||" becomes the scheme and optional subdomain prefix. A final "^" is [/:] after a
// bare host, but the optional [/:&?]? once a port, path or wildcard is present; in the middle, as
// in "ad^x", it is mandatory. "|" is an anchor at either end and an escaped literal in "a|b".
// Patterns with nothing left to match, such as "|" or "*", give ".*", while "|||" still has an end
// anchor after its prefix and gives the prefix plus "$".
INSTANTIATE_TEST_SUITE_P(
    Cases, CreateRegexText,
    ::testing::Values(PatternRow{"||example.org^", R"(^[^:]+://+([^:/]+\.)?example\.org[/:])"},
                      PatternRow{"||example.org:8080^", R"(^[^:]+://+([^:/]+\.)?example\.org:8080[/:&?]?)"},
                      PatternRow{"|wss://ads.example/", R"(^wss:\/\/ads\.example\/)"},
                      PatternRow{"/banner/*/img^", R"(\/banner\/.*\/img[/:&?]?)"}, PatternRow{"ad^x", "ad[/:&?]x"},
                      PatternRow{"ad|", "ad$"}, PatternRow{"a|b", R"(a\|b)"}, PatternRow{"", ".*"}, PatternRow{"|", ".*"},
                      PatternRow{"||", ".*"}, PatternRow{"*", ".*"}, PatternRow{"|||", R"(^[^:]+://+([^:/]+\.)?$)"},
                      PatternRow{"||a*b^", R"(^[^:]+://+([^:/]+\.)?a.*b[/:&?]?)"},
                      PatternRow{"||a.b/c^", R"(^[^:]+://+([^:/]+\.)?a\.b\/c[/:&?]?)"},
                      PatternRow{"$(){}+?[]\\", R"(\$\(\)\{\}\+\?\[\]\\)"}, PatternRow{"|a", "^a"}));

TEST(SimpleRegex, NonASCIIFails) {
    try {
        SimpleRegex::createRegexText("||bücher^");
        // Reached if nothing was thrown; without it the test would pass silently on a pattern that
        // was accepted.
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error, SyntaxError::invalidPattern("Non ASCII characters are not supported"));
    }
}

TEST(SimpleRegex, ExtractAndSplit) {
    EXPECT_EQ(SimpleRegex::extractRegex("/ad[0-9]/"), "ad[0-9]");
    // Two slashes enclose an empty body and a single slash cannot be both delimiters, so neither
    // yields a regex.
    EXPECT_EQ(SimpleRegex::extractRegex("//"), std::nullopt);
    EXPECT_EQ(SimpleRegex::extractRegex("/"), std::nullopt);
    EXPECT_FALSE(SimpleRegex::isRegexPattern("//"));
    EXPECT_TRUE(SimpleRegex::isRegexPattern("/a/"));
    using Pair = std::array<std::string, 2>;
    // The optional separator at the end is split into two expressions: one where the separator
    // must be there, one where the text ends. "ad[/:&?]?" alone would also match "adx"; the pair
    // does not.
    EXPECT_EQ(SimpleRegex::splitAlternateRegexEndSeparator("ad[/:&?]?"), (Pair{"ad[/:&?]", "ad$"}));
    EXPECT_EQ(SimpleRegex::splitAlternateRegexEndSeparator("[/:&?]?"), (Pair{"[/:&?]", "$"}));
    // The separator here is already mandatory, so there is nothing to split.
    EXPECT_EQ(SimpleRegex::splitAlternateRegexEndSeparator("ad[/:&?]"), std::nullopt);
    // The escapes before "|" and "," are removed, but \d keeps its backslash because it is a
    // class, not an escaped literal. In the next case the lone backslash at the end has nothing to
    // escape and stays.
    EXPECT_EQ(SimpleRegex::unescapeDomainRegex(R"(/a\|b\,c\d/)"), R"(/a|b,c\d/)");
    EXPECT_EQ(SimpleRegex::unescapeDomainRegex(R"(\$\/x\)"), R"($/x\)");
}

struct SafariRow {
    std::string pattern;
    // Empty means the pattern is accepted.
    std::optional<SafariRegexError> error;
};

std::ostream& operator<<(std::ostream& os, const SafariRow& row) { return os << row.pattern; }

class SafariSubset : public ::testing::TestWithParam<SafariRow> {};

TEST_P(SafariSubset, Checks) { EXPECT_EQ(SafariRegex::isSupported(GetParam().pattern), GetParam().error); }

using K = SafariRegexError::Kind;
const SafariRegexError kDollar{K::invalidRegex, "Invalid regex: unescaped $ in the middle"};
const SafariRegexError kCaret{K::invalidRegex, "Invalid regex: unescaped ^ in the middle"};
const SafariRegexError kPipe{K::pipeCondition, "Pipe conditions not supported"};
const SafariRegexError kQuant{K::unquantifiableCharacter, "Unquantifiable character"};
const SafariRegexError kDigits{K::digitRange, "Digit ranges not supported"};
// Expected for a pattern that ends in a lone backslash, such as "a\"; kEscape is for a backslash
// followed by a letter or digit.
const SafariRegexError kLastEscape{K::invalidRegex, "Unsupporteed escape sequence"};
const SafariRegexError kEscape{K::unsupportedMetaCharacter, "Unsupported escape sequence"};
const SafariRegexError kBrackets{K::unbalancedParentheses, "Unbalanced brackets"};
const SafariRegexError kSquare{K::unbalancedParentheses, "Unbalanced square brackets"};
// Covers both "(" and "[" left open at the end of the pattern. A closing bracket without its
// partner gives kBrackets or kSquare instead.
const SafariRegexError kOpen{K::unbalancedParentheses, "Unbalanced parentheses"};
const SafariRegexError kNonASCII{K::nonASCII, "Found non-ASCII character"};
const SafariRegexError kRange{K::invalidRegex, "Invalid regex: range out of order in character class"};

// The first problem from the left decides: "a{é" reports the brace, not the character after it.
// Inside a class "$", "|", "*" and braces are plain members. Range ends are compared by character
// code after unescaping, so "[+-*]" fails (43 to 42) while "[\.-a]" passes (46 to 97). A "-" at
// the edge of a class, or right after a complete range as in "[a-c-a]", starts no range.
INSTANTIATE_TEST_SUITE_P(
    Cases, SafariSubset,
    ::testing::Values(SafariRow{"", std::nullopt}, SafariRow{"^", std::nullopt}, SafariRow{"$", std::nullopt},
                      SafariRow{"^abc$", std::nullopt}, SafariRow{"^a$c", kDollar}, SafariRow{"a[$]c", std::nullopt},
                      SafariRow{"a^", kCaret}, SafariRow{"[a^]", std::nullopt}, SafariRow{"a|b", kPipe},
                      SafariRow{"[a|b]", std::nullopt}, SafariRow{"(a)*", std::nullopt}, SafariRow{"[a]+", std::nullopt},
                      SafariRow{"\\.?", std::nullopt}, SafariRow{"*a", kQuant}, SafariRow{"a**", kQuant},
                      SafariRow{"(?:a)", kQuant}, SafariRow{"a+?", kQuant}, SafariRow{"a{2}", kDigits},
                      SafariRow{"[{}]", std::nullopt}, SafariRow{"a\\", kLastEscape}, SafariRow{"\\d", kEscape},
                      SafariRow{"\\b", kEscape}, SafariRow{"\\1", kEscape}, SafariRow{"\\.", std::nullopt},
                      SafariRow{"\\^\\$\\(\\)\\*\\+\\.\\/\\?\\[\\\\\\]\\{\\|\\}", std::nullopt},
                      // Any other punctuation escaped stands for itself, as WebKit reads it;
                      // a letter or digit escaped is a class, an assertion or a reference.
                      SafariRow{"ads\\-banner\\:x\\=y\\_z\\&\\,\\ ", std::nullopt},
                      SafariRow{"[\\-_]", std::nullopt}, SafariRow{"[a\\-z]", std::nullopt},
                      SafariRow{"\\n", kEscape}, SafariRow{"\\x41", kEscape}, SafariRow{"\\W", kEscape},
                      SafariRow{")", kBrackets}, SafariRow{"]", kSquare}, SafariRow{"(]", kSquare},
                      SafariRow{"(", kOpen}, SafariRow{"[", kOpen}, SafariRow{"aé", kNonASCII},
                      SafariRow{"a{é", kDigits}, SafariRow{"[()*+?]", std::nullopt}, SafariRow{"[)]", std::nullopt},
                      // A "[" inside a class is a member, not a nested class.
                      SafariRow{"[[a]]", kSquare}, SafariRow{"[[]a|b]", kPipe}, SafariRow{"[[]a{2}]", kDigits}, SafariRow{"[[a]", std::nullopt}, SafariRow{"[a[]b", std::nullopt},
                      // Ranges must be in order.
                      SafariRow{"[a-z]", std::nullopt}, SafariRow{"[z-a]", kRange}, SafariRow{"[a-a]", std::nullopt},
                      SafariRow{"[9-0]", kRange}, SafariRow{"[a-]", std::nullopt}, SafariRow{"[-a]", std::nullopt},
                      SafariRow{"[^z-a]", kRange}, SafariRow{"[^-z]", std::nullopt}, SafariRow{"[\\.-a]", std::nullopt},
                      SafariRow{"[a-\\.]", kRange}, SafariRow{"[a-c-a]", std::nullopt}, SafariRow{"[+-*]", kRange}));

}  // namespace
}  // namespace tessiva::converter
