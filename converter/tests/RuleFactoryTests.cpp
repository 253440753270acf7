/*
 * Parses lines of filter text with RuleFactory and checks which become rules, which are skipped
 * and which count as errors, then how filterOutExceptions drops or narrows the parsed rules. The
 * helpers form a chain: create parses, filtered passes the parsed rules on to the exception step,
 * and texts reduces rules to their source lines for comparison. Narrowing changes a rule's domain
 * lists but not its text, so tests of narrowing read those lists directly. The public-suffix
 * lookup is process-wide state, and the test that replaces it has to put the default back.
 */
#include <gtest/gtest.h>

#include "converter/ConverterLogger.h"
#include "converter/PublicSuffixList.h"
#include "converter/RuleFactory.h"
#include "converter/SyntaxError.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using Domains = std::vector<std::string>;

std::vector<RulePtr> create(std::vector<std::string> lines, SafariVersion version, ErrorsCounter* counter = nullptr) {
    return RuleFactory::createRules(lines, version, counter);
}

// Reads the text a rule was made from, so a rule whose domains were narrowed looks the same here
// as before.
std::vector<std::string> texts(const std::vector<RulePtr>& rules) {
    std::vector<std::string> out;
    for (const auto& rule : rules) out.push_back(rule->ruleText());
    return out;
}

TEST(RuleFactory, CommentsAndBlankLinesAreSkippedWithoutErrors) {
    ErrorsCounter counter;
    // "#@#.ad" and "##.ad" start with "#" as the comment lines do, yet must survive as rules. The
    // last line is wrapped in a tab, spaces and a no-break space, which must be trimmed before
    // parsing.
    const auto rules = create({"! comment", "#", "# note", "   ", "", "#@#.ad", "##.ad", "\t ||a.example^ \u00a0"},
                              C::safari15, &counter);
    EXPECT_EQ(texts(rules), (std::vector<std::string>{"#@#.ad", "##.ad", "||a.example^"}));
    EXPECT_EQ(counter.getCount(), 0);
}

TEST(RuleFactory, FailuresAreCountedLoggedAndSkipped) {
    std::vector<std::string> diagnostics;
    // Declared after the vector it captures by reference, so the hook is destroyed first.
    Logger::ScopedHook hook([&](std::string_view message) { diagnostics.emplace_back(message); });
    ErrorsCounter counter;
    // Three characters is the shortest line accepted here: "ab" is refused and "abc" becomes a
    // rule. A bad line does not stop the lines after it.
    const auto rules = create({"ab", "||a.example^$bogus", "abc", "||b.example^"}, C::safari15, &counter);
    EXPECT_EQ(texts(rules), (std::vector<std::string>{"abc", "||b.example^"}));
    EXPECT_EQ(counter.getCount(), 2);
    // ASSERT rather than EXPECT, because the lines below index into the vector.
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0],
              "(RuleFactory) - Unexpected error: invalidRule(message: \"The rule is too short\") while creating rule "
              "from: ab");
    EXPECT_EQ(diagnostics[1],
              "(RuleFactory) - Unexpected error: invalidModifier(message: \"Unsupported modifier: bogus\") while "
              "creating rule from: ||a.example^$bogus");
}

TEST(RuleFactory, InvalidUTF8IsAnErrorAndDropped) {
    ErrorsCounter counter;
    // The byte 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that is left
    // unfinished. Three lines hold bad bytes but the count is 2, since the comment is skipped
    // without an error.
    const auto rules = create({"||a.example^\xff", "example.org##.a\xc3", "##.ok", "! \xff comment"}, C::safari15, &counter);
    EXPECT_EQ(texts(rules), (std::vector<std::string>{"##.ok"}));
    EXPECT_EQ(counter.getCount(), 2);
    // For a single line the error reaches the caller as an exception instead of being counted.
    EXPECT_THROW(RuleFactory::createRule("||a.example^\xff", C::safari15), SyntaxError);
}

TEST(RuleFactory, OneLineCanBecomeSeveralRulesOrNone) {
    ErrorsCounter counter;
    // The first line gives the blocking rule plus one exception each for x.example and y.example,
    // three in all. The empty scriptlet call gives no rule and is not an error.
    const auto rules = create({"*$script,domain=a.example,denyallow=x.example|y.example", "example.org##+js()"},
                              C::safari15, &counter);
    EXPECT_EQ(rules.size(), 3u);
    EXPECT_EQ(counter.getCount(), 0);
}

TEST(RuleFactory, CreateRule) {
    // A blank or comment line returns null without throwing, so callers must test the pointer
    // before using it.
    EXPECT_EQ(RuleFactory::createRule("", C::safari15), nullptr);
    EXPECT_EQ(RuleFactory::createRule("! x", C::safari15), nullptr);
    EXPECT_TRUE(RuleFactory::createRule("##.ad", C::safari15)->isCosmetic());
    EXPECT_TRUE(RuleFactory::createRule("||ads.example^", C::safari15)->isNetwork());
    try {
        RuleFactory::createRule("ab", C::safari15);
        FAIL();
    } catch (const SyntaxError& error) {
        EXPECT_EQ(error, SyntaxError::invalidRule("The rule is too short"));
    }
}

std::vector<RulePtr> filtered(std::vector<std::string> lines, SafariVersion version = C::safari15) {
    return RuleFactory::filterOutExceptions(create(std::move(lines), version), version);
}

// A $badfilter rule removes its counterpart with the same pattern and options and does not appear
// in the result itself. The $script, exception and $domain variants differ from it and stay.
// Domain lists need not be equal: "a.com|b.com" removes the rule for a.com but not the one for
// c.com.
TEST(FilterOutExceptions, Badfilter) {
    EXPECT_EQ(texts(filtered({"||example.com^", "||example.com^$script", "@@||example.com^",
                              "||example.com^$domain=other.com", "||example.com^$badfilter"})),
              (std::vector<std::string>{"||example.com^$script", "@@||example.com^", "||example.com^$domain=other.com"}));
    EXPECT_EQ(texts(filtered({"||ads.example^$domain=a.com", "||ads.example^$domain=c.com",
                              "||ads.example^$domain=a.com|b.com,badfilter"})),
              (std::vector<std::string>{"||ads.example^$domain=c.com"}));
}

TEST(FilterOutExceptions, NetworkRulesFirstThenCosmeticInInputOrder) {
    EXPECT_EQ(texts(filtered({"##.a", "||b.example^", "##.c", "||d.example^"})),
              (std::vector<std::string>{"||b.example^", "||d.example^", "##.a", "##.c"}));
}

// The first line is the rule under test and the others are its exceptions. When kept is false the
// two domain lists are not looked at.
struct ExceptionRow {
    std::vector<std::string> lines;
    SafariVersion version;
    bool kept;
    Domains permitted;
    Domains restricted;
};

class CosmeticExceptions : public ::testing::TestWithParam<ExceptionRow> {};

TEST_P(CosmeticExceptions, NarrowOrDrop) {
    const auto& row = GetParam();
    const auto rules = filtered(row.lines, row.version);
    if (!row.kept) {
        // The streamed message is evaluated only when the check fails, that is when the vector has
        // a front element to read.
        EXPECT_TRUE(rules.empty()) << rules.front()->ruleText();
        return;
    }
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0]->ruleText(), row.lines[0]);
    EXPECT_EQ(rules[0]->permittedDomains, row.permitted);
    EXPECT_EQ(rules[0]->restrictedDomains, row.restricted);
}

// An exception for the same domain removes it from the permitted list, or adds it to the
// restricted list of a generic rule, once even if repeated. One for a parent domain drops the
// rule. One for a subdomain needs permitted and restricted domains together, which the rows expect
// from 16.4 on; for Safari 15 the rule stays as it was. "example.*" compares the name before the
// public suffix, so it covers shop.example.co.uk, whose suffix is co.uk.
INSTANTIATE_TEST_SUITE_P(
    Cases, CosmeticExceptions,
    ::testing::Values(
        ExceptionRow{{"##.ad", "example.com#@#.ad"}, C::safari15, true, {}, {"example.com"}},
        ExceptionRow{{"##.ad", "example.com#@#.ad", "example.com#@#.ad"}, C::safari15, true, {}, {"example.com"}},
        ExceptionRow{{"example.com,test.com##.ad", "example.com#@#.ad"}, C::safari15, true, {"test.com"}, {}},
        ExceptionRow{{"sub.example.com##.ad", "example.com#@#.ad"}, C::safari15, false, {}, {}},
        ExceptionRow{{"example.com##.ad", "sub.example.com#@#.ad"}, C::safari16_4, true, {"example.com"},
                     {"sub.example.com"}},
        ExceptionRow{{"example.com##.ad", "sub.example.com#@#.ad"}, C::safari26, true, {"example.com"},
                     {"sub.example.com"}},
        ExceptionRow{{"example.com##.ad", "sub.example.com#@#.ad"}, C::safari15, true, {"example.com"}, {}},
        ExceptionRow{{"##.ad", "#@#.ad"}, C::safari15, false, {}, {}},
        ExceptionRow{{"##.ad", "~example.com#@#.ad"}, C::safari15, false, {}, {}},
        ExceptionRow{{"example.com##.ad", "example.*#@#.ad"}, C::safari15, false, {}, {}},
        ExceptionRow{{"shop.example.co.uk##.ad", "example.*#@#.ad"}, C::safari15, false, {}, {}},
        ExceptionRow{{"example.org.uk##.ad", "other.*#@#.ad"}, C::safari15, true, {"example.org.uk"}, {}},
        // The key is the content alone, whatever the marker.
        ExceptionRow{{"example.com#$#.ad { color: red }", "example.com#@#.ad { color: red }"}, C::safari15, false, {}, {}},
        ExceptionRow{{"##.ad", "example.com#@#.other"}, C::safari15, true, {}, {}}));

// «name.*» goes through the process-wide public-suffix lookup, which the engine replaces.
class FixedSuffixes final : public PublicSuffixLookup {
public:
    std::optional<PublicSuffix> parsePublicSuffix(std::string_view host) const override {
        // The leading dot requires a label before the suffix, so "shop.example.test" matches and
        // "example.test" alone does not.
        if (host.ends_with(".example.test")) return PublicSuffix{"example.test", true};
        return std::nullopt;
    }
};

TEST(FilterOutExceptions, WildcardDomainUsesTheInstalledSuffixLookup) {
    setPublicSuffixLookup(std::make_shared<FixedSuffixes>());
    // With example.test as the suffix, the name left is "shop", which the wildcard covers. The
    // next host, shop.com, has no suffix under this lookup, so its rule is kept.
    EXPECT_TRUE(filtered({"shop.example.test##.ad", "shop.*#@#.ad"}).empty());
    EXPECT_EQ(filtered({"shop.com##.ad", "shop.*#@#.ad"}).size(), 1u);
    // Null brings back the default lookup, which knows "com". Without this step later tests with
    // wildcard domains would run on the fixed one.
    setPublicSuffixLookup(nullptr);
    EXPECT_TRUE(filtered({"shop.com##.ad", "shop.*#@#.ad"}).empty());
}

TEST(FilterOutExceptions, NarrowsTheSharedRuleObjects) {
    const auto rules = create({"example.com,test.com##.ad", "example.com#@#.ad"}, C::safari15);
    const auto result = RuleFactory::filterOutExceptions(rules, C::safari15);
    ASSERT_EQ(result.size(), 1u);
    // The same object comes back, not a copy, so the caller's own vector sees the narrowed
    // domains. Code that needs the original domains must save them before filtering.
    EXPECT_EQ(result[0].get(), rules[0].get());
    EXPECT_EQ(rules[0]->permittedDomains, (Domains{"test.com"}));
}

}  // namespace
}  // namespace tessiva::converter
