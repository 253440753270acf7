/*
 * Tests how filter lines are shared out among the content blockers by affinity directives. Each
 * list of lines comes with its own blocker, which receives the rules outside a block; a directive
 * with names opens a block that sends rules to the named blockers instead, and the bare directive
 * closes it. The tests also cover the reverse step, where rule wraps a line in such a block, and
 * the Affinity bit set that both sides use.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "converter/AffinityRulesGrouper.h"

namespace tessiva::converter {
namespace {

using T = ContentBlockerType;
using Strings = std::vector<std::string>;

// Groups the lines of a single blocker, the one that rules fall back to when no block applies.
AffinityRulesGrouper::Grouped group(T blocker, Strings lines) {
    return AffinityRulesGrouper::group({{blocker, std::move(lines)}});
}

TEST(AffinityRulesGrouper, AlwaysHoldsAllSixBlockers) {
    const auto grouped = AffinityRulesGrouper::group({});
    ASSERT_EQ(grouped.size(), 6u);
    for (const auto& [type, lines] : grouped) EXPECT_TRUE(lines.empty());
}

TEST(AffinityRulesGrouper, HeaderCommentsAndBlankLinesAreDropped) {
    // Trimming covers the no-break space as well as the tab, and it is the brackets that make a
    // header: the same words without them stay a rule.
    const auto grouped = group(T::general, {"[ADBLOCK PLUS 2.0]", "! comment", "   ", "\t||a.example^ \u00a0",
                                            "Adblock Plus rule"});
    EXPECT_EQ(grouped.at(T::general), (Strings{"||a.example^", "Adblock Plus rule"}));
}

TEST(AffinityRulesGrouper, BlocksSendRulesToTheNamedBlockers) {
    // Spaces around the directive and around its names are ignored. A rule in the block goes to
    // both named blockers and not to its own.
    const auto grouped = group(T::other, {"||own.example^", "  !#safari_cb_affinity( privacy , security )  ",
                                          "||both.example^", "!#safari_cb_affinity", "||own2.example^"});
    EXPECT_EQ(grouped.at(T::other), (Strings{"||own.example^", "||own2.example^"}));
    EXPECT_EQ(grouped.at(T::privacy), Strings{"||both.example^"});
    EXPECT_EQ(grouped.at(T::security), Strings{"||both.example^"});
    EXPECT_TRUE(grouped.at(T::general).empty());
}

struct DirectiveCase {
    std::string directive;
    // The blockers expected to receive the one rule that follows the directive.
    std::vector<T> blockers;
};

class AffinityDirectives : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(AffinityDirectives, NameTheBlockers) {
    // The group's own blocker is custom, so a case that expects custom alone, without naming it,
    // shows a directive that redirected nothing.
    const auto grouped = group(T::custom, {GetParam().directive, "||x.example^"});
    for (T type : ContentBlockerTypes::allCases) {
        const bool expected = std::find(GetParam().blockers.begin(), GetParam().blockers.end(), type) !=
                              GetParam().blockers.end();
        // Comparing sizes also catches a rule that was added twice to one blocker.
        EXPECT_EQ(grouped.at(type).size(), expected ? 1u : 0u)
            << GetParam().directive << " blocker " << ContentBlockerTypes::rawValue(type);
    }
}

// Names are case-sensitive. An empty list, an unclosed parenthesis or only unknown names leave the
// rule with its own blocker, while an unknown name beside known ones is skipped. The word all
// reaches the six blockers only when it stands alone; next to privacy it adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, AffinityDirectives,
    ::testing::Values(DirectiveCase{"!#safari_cb_affinity(Privacy)", {T::custom}},
                      DirectiveCase{"!#safari_cb_affinity()", {T::custom}},
                      DirectiveCase{"!#safari_cb_affinity(privacy", {T::custom}},
                      DirectiveCase{"!#safari_cb_affinity(bogus)", {T::custom}},
                      DirectiveCase{"!#safari_cb_affinity(all)",
                                    {T::general, T::privacy, T::socialWidgetsAndAnnoyances, T::other, T::custom,
                                     T::security}},
                      DirectiveCase{"!#safari_cb_affinity(all,privacy)", {T::privacy}},
                      DirectiveCase{"!#safari_cb_affinity(social,other,bogus)",
                                    {T::socialWidgetsAndAnnoyances, T::other}},
                      DirectiveCase{"!#safari_cb_affinity(general)", {T::general}}));

TEST(AffinityRulesGrouper, NewDirectiveReplacesAndOpenBlocksEndWithTheirGroup) {
    // The second directive comes without a closing one, so security takes over from privacy. The
    // last block is still open when the general lines end, yet ||o.example^ stays with other.
    const auto grouped = AffinityRulesGrouper::group(
        {{T::general, {"!#safari_cb_affinity(privacy)", "||p.example^", "!#safari_cb_affinity(security)",
                       "||s.example^", "!#safari_cb_affinity", "||g.example^", "!#safari_cb_affinity(social)"}},
         {T::other, {"||o.example^"}}});
    EXPECT_EQ(grouped.at(T::privacy), Strings{"||p.example^"});
    EXPECT_EQ(grouped.at(T::security), Strings{"||s.example^"});
    EXPECT_EQ(grouped.at(T::general), Strings{"||g.example^"});
    EXPECT_EQ(grouped.at(T::other), Strings{"||o.example^"});
    EXPECT_TRUE(grouped.at(T::socialWidgetsAndAnnoyances).empty());
}

TEST(AffinityRulesGrouper, WrapsARuleInABlock) {
    using AffinityRulesGrouper::rule;
    // Names are written in a fixed order, not in the order given to the set.
    EXPECT_EQ(rule("||a.example^", Affinity{Affinity::privacy(), Affinity::general()}),
              "!#safari_cb_affinity(general,privacy)\n||a.example^\n!#safari_cb_affinity");
    EXPECT_EQ(rule("||a.example^", Affinity::all()), "!#safari_cb_affinity(all)\n||a.example^\n!#safari_cb_affinity");
    // 63 has all six bits set and is spelled out name by name; it is a different value from
    // Affinity::all().
    EXPECT_EQ(rule("||a.example^", Affinity(63)),
              "!#safari_cb_affinity(general,custom,other,privacy,security,social)\n||a.example^\n!#safari_cb_affinity");
    // Without an affinity, or with a blank rule, the text comes back untouched.
    EXPECT_EQ(rule("||a.example^", std::nullopt), "||a.example^");
    EXPECT_EQ(rule(" \t", Affinity::privacy()), " \t");
    // A wrapped rule groups back to the blockers it names.
    Strings lines;
    // The wrapped rule is one string of three lines, while the grouper takes one line per string,
    // so it is cut first.
    std::stringstream wrapped(rule("||a.example^", Affinity{Affinity::security(), Affinity::custom()}));
    for (std::string line; std::getline(wrapped, line);) lines.push_back(line);
    const auto grouped = group(T::general, lines);
    EXPECT_EQ(grouped.at(T::security), Strings{"||a.example^"});
    EXPECT_EQ(grouped.at(T::custom), Strings{"||a.example^"});
    EXPECT_TRUE(grouped.at(T::general).empty());
}

TEST(Affinity, SetOperations) {
    const Affinity a{Affinity::privacy(), Affinity::security()};
    // The raw values here and below fix the bits: privacy is 2 and security 32, which makes 34.
    EXPECT_EQ(a.rawValue(), 34);
    EXPECT_TRUE(a.contains(T::security));
    EXPECT_FALSE(a.contains(T::general));
    EXPECT_EQ(a.intersection(Affinity::privacy()), Affinity::privacy());
    EXPECT_EQ(a.subtracting(Affinity::privacy()), Affinity::security());
    // Privacy is in both sets and cancels out, leaving security and general: 32 + 1 = 33.
    EXPECT_EQ(a.symmetricDifference(Affinity{Affinity::privacy(), Affinity::general()}).rawValue(), 33);
    EXPECT_TRUE(Affinity::privacy().isSubset(a));
    EXPECT_TRUE(a.isSuperset(Affinity::security()));
    EXPECT_TRUE(a.isDisjoint(Affinity::general()));
    // All is the empty set, not the full one, so code that tests for bits must handle it
    // separately.
    EXPECT_TRUE(Affinity::all().isEmpty());
}

}  // namespace
}  // namespace tessiva::converter
