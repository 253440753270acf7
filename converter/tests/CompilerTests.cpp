/*
 * Compiles whole lists of rule lines and checks which bucket each entry lands in, how hiding
 * selectors are merged, in what order the buckets are written and what goes when a limit is
 * passed. compile() gives the same counter to the rule parser and the entry factory, so its count
 * covers failures of both. Tests of grouping read the buckets of the result directly, while tests
 * of order and of the limit read entries(), which puts the buckets in sequence. That sequence
 * matters because an ignore-previous-rules entry acts only on what stands before it.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "converter/Compiler.h"
#include "converter/ConverterLogger.h"

namespace tessiva::converter {
namespace {

using C = SafariVersion::Case;
using Strings = std::vector<std::string>;

struct Compiled {
    CompilationResult result;
    std::int64_t errors = 0;
};

// A default stop token has no stop state behind it, so unless a test passes its own the
// compilation runs to the end.
Compiled compile(const Strings& lines, SafariVersion version = C::safari16_4, std::stop_token progress = {}) {
    ErrorsCounter counter;
    BlockerEntryFactory factory(counter, version);
    Compiler compiler(factory);
    Compiled out;
    out.result = compiler.compile(RuleFactory::createRules(lines, version, &counter), progress);
    out.errors = counter.getCount();
    return out;
}

// The numbers start at 0 and keep the selectors distinct: 251 rules end with .ad250. With empty
// domains the rules apply to every site.
Strings hidingRules(std::size_t n, std::string_view domains = "") {
    Strings lines;
    for (std::size_t i = 0; i < n; ++i) lines.push_back(fmt::format("{}##.ad{}", domains, i));
    return lines;
}

// Needs an entry that has a selector, and selectors without a ", " of their own, since it counts
// separators and adds one: ".a, .b, .d" has two and gives 3.
std::size_t selectorCount(const BlockerEntry& entry) {
    const std::string& s = *entry.action.selector;
    std::size_t n = 1;
    for (std::size_t at = s.find(", "); at != std::string::npos; at = s.find(", ", at + 2)) ++n;
    return n;
}

TEST(Compiler, NoRulesGiveAnEmptyResult) { EXPECT_TRUE(compile({}).result.empty()); }

// The parameter is the number of rules and, for each entry expected, how many selectors it holds.
class WideMerging : public ::testing::TestWithParam<std::pair<std::size_t, std::vector<std::size_t>>> {};

TEST_P(WideMerging, UpTo250SelectorsShareOneEntry) {
    const auto& [rules, expected] = GetParam();
    const auto compiled = compile(hidingRules(rules));
    const auto& wide = compiled.result.cssBlockingWide;
    ASSERT_EQ(wide.size(), expected.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        EXPECT_EQ(selectorCount(wide[i]), expected[i]);
        // Comparing with a trigger that has nothing but its url filter shows that merging left no
        // domain, type or other condition behind.
        BlockerEntry::Trigger onlyAnyUrl;
        onlyAnyUrl.urlFilter = ".*";
        EXPECT_EQ(wide[i].trigger, onlyAnyUrl);
    }
    // The total equals the wide bucket, so no entry strayed into another one.
    EXPECT_EQ(compiled.result.size(), expected.size());
}

// The counts sit on both sides of the limit: 250 rules just fill one entry, 251 spill one selector
// into a second, and 501 fill two and start a third.
INSTANTIATE_TEST_SUITE_P(Counts, WideMerging,
                         ::testing::Values(std::make_pair(std::size_t{1}, std::vector<std::size_t>{1}),
                                           std::make_pair(std::size_t{249}, std::vector<std::size_t>{249}),
                                           std::make_pair(std::size_t{250}, std::vector<std::size_t>{250}),
                                           std::make_pair(std::size_t{251}, std::vector<std::size_t>{250, 1}),
                                           std::make_pair(std::size_t{501}, std::vector<std::size_t>{250, 250, 1})));

TEST(Compiler, MergedSelectorsAreJoinedInRuleOrder) {
    // The rule with $path has a url filter of its own, which it would lose in a shared entry. It
    // does not break the group around it: .d still joins .a and .b.
    const auto compiled = compile({"##.a", "##.b", "[$path=/x]##.c", "##.d"});
    const auto& wide = compiled.result.cssBlockingWide;
    ASSERT_EQ(wide.size(), 2u);
    // The unmergeable entry stays where it arrived; the last partial group comes last.
    EXPECT_EQ(wide[0].action.selector, ".c");
    EXPECT_EQ(wide[1].action.selector, ".a, .b, .d");
}

TEST(Compiler, PerDomainGroups) {
    Strings lines = hidingRules(251, "b.example");
    // The two rules for a.example stand on either side of the 251 for b.example, so they can only
    // meet if grouping goes by domain and not by neighbouring lines.
    lines.insert(lines.begin(), "a.example##.first");
    lines.push_back("a.example##.second");
    lines.push_back("a.example,c.example##.two-domains");
    lines.push_back("d.example##.alone");
    lines.push_back("~e.example##.generic");
    const auto compiled = compile(lines);
    const auto& sensitive = compiled.result.cssBlockingDomainSensitive;
    // One ungrouped entry, one for a.example, two for b.example (250 selectors and 1) and one for
    // d.example.
    ASSERT_EQ(sensitive.size(), 5u);
    // Ungrouped entries first, then the groups in the order their domains appeared.
    EXPECT_EQ(sensitive[0].action.selector, ".two-domains");
    EXPECT_EQ(sensitive[1].trigger.ifDomain, Strings{"*a.example"});
    EXPECT_EQ(sensitive[1].action.selector, ".first, .second");
    EXPECT_EQ(sensitive[2].trigger.ifDomain, Strings{"*b.example"});
    EXPECT_EQ(selectorCount(sensitive[2]), 250u);
    EXPECT_EQ(selectorCount(sensitive[3]), 1u);
    EXPECT_EQ(sensitive[3].action.selector, ".ad250");
    EXPECT_EQ(sensitive[4].action.selector, ".alone");
    // A rule that only names where it must not apply counts as generic and stays out of the site
    // bucket.
    ASSERT_EQ(compiled.result.cssBlockingGenericDomainSensitive.size(), 1u);
    EXPECT_EQ(compiled.result.cssBlockingGenericDomainSensitive[0].trigger.unlessDomain, Strings{"*e.example"});
}

// The exception for a.example writes no entry; it takes that domain out of the site rules instead.
// The .x and .y rules have no domain left and vanish, since without if-domain they would hide on
// every site, while .z goes on for b.example. The rule for c.example has a path, so .w stays
// untouched.
TEST(Compiler, SpecifichideRemovesTheDomainFromSiteHiding) {
    const auto compiled = compile({"a.example##.x", "a.example##.y", "a.example,b.example##.z", "c.example##.w",
                                   "@@||a.example^$specifichide", "@@||c.example/path$specifichide"});
    const auto& sensitive = compiled.result.cssBlockingDomainSensitive;
    ASSERT_EQ(sensitive.size(), 2u);
    EXPECT_EQ(sensitive[0].trigger.ifDomain, Strings{"*b.example"});
    EXPECT_EQ(sensitive[1].trigger.ifDomain, Strings{"*c.example"});
    // The rule with a path is converted like any other exception.
    ASSERT_EQ(compiled.result.otherExceptions.size(), 1u);
    EXPECT_EQ(compiled.errors, 0);
}

// The bucket is a pointer to member, so each row can name as data the list that its entries belong
// in.
struct BucketCase {
    std::string rule;
    std::vector<BlockerEntry> CompilationResult::*bucket;
};

class ExceptionBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(ExceptionBuckets, FirstMatchingRowWins) {
    const auto compiled = compile({GetParam().rule});
    // Equal sizes prove that nothing landed elsewhere, but they would also agree at zero; the next
    // check rules that out.
    EXPECT_EQ((compiled.result.*GetParam().bucket).size(), compiled.result.size()) << GetParam().rule;
    EXPECT_GE(compiled.result.size(), 1u) << GetParam().rule;
}

// Rows with two options show the precedence: $elemhide with $generichide goes to neither of their
// own buckets but to the other exceptions, and $important wins over $document.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExceptionBuckets,
    ::testing::Values(BucketCase{"@@||a.example/x$elemhide", &CompilationResult::cssElemhideExceptions},
                      BucketCase{"@@||a.example/x$generichide", &CompilationResult::cssBlockingGenericHideExceptions},
                      BucketCase{"@@||a.example/x$elemhide,generichide", &CompilationResult::otherExceptions},
                      BucketCase{"@@||a.example/x$important,document", &CompilationResult::importantExceptions},
                      BucketCase{"@@||a.example^$document", &CompilationResult::documentExceptions},
                      BucketCase{"@@||a.example/x", &CompilationResult::otherExceptions},
                      BucketCase{"||a.example/x$important", &CompilationResult::important},
                      BucketCase{"||a.example/x", &CompilationResult::urlBlocking}));

TEST(Compiler, EmissionOrder) {
    // Given in mixed order, so the expected sequence can only come from the result and not from
    // the input.
    const auto compiled = compile({"@@||a.example^$document", "@@||a.example/x$important", "||a.example/x$important",
                                   "@@||a.example/y", "||a.example/y", "@@||a.example/x$elemhide",
                                   "a.example##.site", "@@||a.example/x$generichide", "~a.example##.generic",
                                   "##.wide"});
    std::vector<std::string> order;
    for (const auto& entry : compiled.result.entries())
        order.push_back(entry.action.selector.value_or(entry.action.type + " " + entry.trigger.urlFilter.value_or("")));
    // Each exception follows what it has to undo: the generic hiding rules, then the site rules,
    // then plain blocking. Important blocking comes after the plain exceptions so that they cannot
    // cancel it, and only the important and document exceptions come later still.
    EXPECT_EQ(order, (Strings{".wide", ".generic", R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)",
                              ".site", R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)",
                              R"(block ^[^:]+://+([^:/]+\.)?a\.example\/y)",
                              R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/y)",
                              R"(block ^[^:]+://+([^:/]+\.)?a\.example\/x)",
                              R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)",
                              "ignore-previous-rules .*"}));
    // The $generichide and $elemhide exceptions share one url filter and look alike in the list
    // above, so the bucket sizes show that each is there once.
    EXPECT_EQ(compiled.result.cssBlockingGenericHideExceptions.size(), 1u);
    EXPECT_EQ(compiled.result.cssElemhideExceptions.size(), 1u);
}

// What an entry does, in short: its selector, or its action and the address filter.
std::string describe(const BlockerEntry& entry) {
    return entry.action.selector.value_or(entry.action.type + " " + entry.trigger.urlFilter.value_or(""));
}

// The limit is the largest number of entries that may be left after the cut.
struct CutCase {
    Strings rules;
    std::size_t limit;
    Strings kept;  // in writing order
};

// GoogleTest prints a parameter through this operator; without it, it would fall back to a dump of
// the struct's bytes.
std::ostream& operator<<(std::ostream& os, const CutCase& row) { return os << row.rules.size() << " rules"; }

class RuleLimit : public ::testing::TestWithParam<CutCase> {};

// Past the limit, blocking and hiding entries go and every exception stays, still
// written after the rules it overrides.
TEST_P(RuleLimit, KeepsEveryException) {
    CompilationResult result = compile(GetParam().rules).result;
    const std::size_t before = result.size();
    // cutTo() returns how many entries it dropped: three entries with a limit of 2 give 1, and two
    // entries with a limit of 5 give 0.
    EXPECT_EQ(result.cutTo(GetParam().limit), before - std::min(before, GetParam().limit));
    Strings kept;
    for (const auto& entry : result.entries()) kept.push_back(describe(entry));
    EXPECT_EQ(kept, GetParam().kept);
}

// Blocking and hiding entries go from the end of the writing order. In the first row the blocks
// for /1 and /2 are followed by an exception, so with a limit of 2 the block for /2 goes. In the
// third .site is written after .wide and goes first, and in the fourth the important block goes
// because it is written after the plain one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleLimit,
    ::testing::Values(
        CutCase{{"||a.example/1", "||a.example/2", "@@||a.example/2$script"},
                2,
                {R"(block ^[^:]+://+([^:/]+\.)?a\.example\/1)",
                 R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/2)"}},
        CutCase{{"##.wide", "||b.example/x", "@@||b.example^$document", "@@||b.example/x$important"},
                2,
                {R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?b\.example\/x)", "ignore-previous-rules .*"}},
        CutCase{{"a.example##.site", "##.wide", "@@||a.example/x$elemhide"},
                2,
                {".wide", R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)"}},
        CutCase{{"||a.example/x$important", "||b.example/x"}, 1, {R"(block ^[^:]+://+([^:/]+\.)?b\.example\/x)"}},
        // Exceptions alone past the limit: cut from the end of the writing order.
        CutCase{{"@@||b.example^$document", "@@||a.example/x"},
                1,
                {R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)"}},
        CutCase{{"||a.example/x", "@@||a.example/x"},
                5,
                {R"(block ^[^:]+://+([^:/]+\.)?a\.example\/x)",
                 R"(ignore-previous-rules ^[^:]+://+([^:/]+\.)?a\.example\/x)"}}));

TEST(Compiler, CancelledCompilationIsEmptyButErrorsStayCounted) {
    std::stop_source stop;
    // Requested before the compilation starts, so the outcome does not depend on timing.
    stop.request_stop();
    const auto compiled = compile({"##.ad", "a.example#@#.x", "||a.example^$method=post"}, C::safari16_4,
                                  stop.get_token());
    EXPECT_TRUE(compiled.result.empty());
    // The cosmetic exception and the method rule were refused before the stop was read.
    EXPECT_EQ(compiled.errors, 2);
}

// A refused rule costs one error and its own entry; the line after it is still written.
TEST(Compiler, ConversionFailuresAreCountedAndTheRestCompiled) {
    std::vector<std::string> log;
    Logger::ScopedHook hook([&](std::string_view m) { log.emplace_back(m); });
    const auto compiled = compile({"||a.example^$method=post", "||b.example/x"}, C::safari16_4);
    EXPECT_EQ(compiled.errors, 1);
    EXPECT_EQ(compiled.result.urlBlocking.size(), 1u);
}

// A factory that cannot convert the rules whose pattern holds a text.
class RefusingFactory : public BlockerEntryFactory {
public:
    RefusingFactory(ErrorsCounter& counter, std::string refused)
        : BlockerEntryFactory(counter, C::safari26), refused_(std::move(refused)) {}
    using BlockerEntryFactory::convertNetworkRule;
    std::vector<BlockerEntry> convertNetworkRule(NetworkRule& rule) override {
        // Thrown before the base class sees the rule. The test below relies on this error being
        // caught and counted, not on it ending the compilation.
        if (rule.urlRuleText.find(refused_) != std::string::npos) throw ConversionError::unsupportedRule("refused");
        return BlockerEntryFactory::convertNetworkRule(rule);
    }

private:
    std::string refused_;
};

// The rules one line was rewritten into stand or fall together: whichever of them the
// factory refuses, none of them is written, the line counts once, and the other lines
// are written.
TEST(Compiler, TheRulesOfOneRewrittenLineAreWrittenAllOrNone) {
    // The "*" hits the blocking rule made from the middle line, the other two texts hit its
    // exceptions. Neither neighbour's pattern contains any of them. If just one exception were
    // dropped, the block would stay and reach a domain that the line meant to spare.
    for (const char* refused : {"*", "x.example", "y.example"}) {
        SCOPED_TRACE(refused);
        ErrorsCounter counter;
        RefusingFactory factory(counter, refused);
        const auto rules = RuleFactory::createRules(
            Strings{"||before.example^", "*$script,domain=a.example,denyallow=x.example|y.example", "||after.example^"},
            C::safari26, &counter);
        // One rule for each outer line and three for the middle one: the block and an exception
        // for each $denyallow domain.
        ASSERT_EQ(rules.size(), 5u);
        const auto result = Compiler(factory).compile(rules);
        EXPECT_EQ(counter.getCount(), 1);
        // The two blocks left belong to the outer lines, and the empty exception bucket shows that
        // no part of the middle line stayed behind.
        EXPECT_EQ(result.urlBlocking.size(), 2u);
        EXPECT_TRUE(result.otherExceptions.empty());
    }
}

}  // namespace
}  // namespace tessiva::converter
