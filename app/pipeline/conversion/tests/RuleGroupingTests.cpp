/*
 * Pins down how active filters are spread over the six content blockers. The tests build small
 * filters in memory, pass them through groupActiveRules and compare the lines each blocker
 * receives, order included. They cover the choice of blocker by group, the placing of user rules,
 * the affinity directive, the removal of repeated lines and the stricter treatment of untrusted
 * filters.
 */
#include <gtest/gtest.h>

#include "app/pipeline/conversion/RuleGrouping.h"

namespace tessiva::app {
namespace {

using converter::ContentBlockerType;
using T = ContentBlockerType;
using Lines = std::vector<std::string>;

// The library's ids: user rules -1, custom group 0, special group -1.
constexpr GroupingIds kIds{-1, -1, 0};

// Filters are trusted unless a test says otherwise, so the checks on untrusted rules stay out of
// the tests that do not ask for them.
flm::ActiveFilterInfo activeFilter(int64_t id, int64_t group, Lines rules, bool trusted = true) {
    return {id, group, std::move(rules), trusted};
}

// An empty blocker means that the group belongs to none, so its rules must reach no blocker.
struct GroupCase {
    int64_t groupId;
    std::optional<T> blocker;
};

class GroupTable : public ::testing::TestWithParam<GroupCase> {};

TEST_P(GroupTable, SendsAGroupsRulesToItsBlocker) {
    EXPECT_EQ(blockerForGroup(GetParam().groupId, kIds.customGroupId), GetParam().blocker);
    const auto grouped = groupActiveRules({activeFilter(10, GetParam().groupId, {"||a.example^"})}, kIds);
    ASSERT_EQ(grouped.size(), 6u);
    for (const auto& [type, lines] : grouped) {
        // An empty optional equals no type, so for groups 8 and 101 this expects zero lines in all
        // six blockers.
        EXPECT_EQ(lines.size(), GetParam().blocker == type ? 1u : 0u) << converter::ContentBlockerTypes::rawValue(type);
    }
}

INSTANTIATE_TEST_SUITE_P(Groups, GroupTable,
                         ::testing::Values(GroupCase{1, T::general}, GroupCase{7, T::general},
                                           GroupCase{2, T::privacy}, GroupCase{3, T::socialWidgetsAndAnnoyances},
                                           GroupCase{4, T::socialWidgetsAndAnnoyances}, GroupCase{6, T::other},
                                           GroupCase{5, T::security}, GroupCase{0, T::custom},
                                           GroupCase{8, std::nullopt}, GroupCase{101, std::nullopt}));

TEST(RuleGrouping, SafariBlockerTypesFollowTheBlockers) {
    EXPECT_EQ(safariBlockerType(T::general), SafariBlockerType::general);
    EXPECT_EQ(safariBlockerType(T::socialWidgetsAndAnnoyances), SafariBlockerType::socialWidgetsAndAnnoyances);
    EXPECT_EQ(safariBlockerType(T::security), SafariBlockerType::security);
    EXPECT_EQ(safariBlockerType(T::custom), SafariBlockerType::custom);
}

// The input holds two filters with the user rules' id, and only the lines of the later one
// survive. The first stands before the ordinary filter, yet user lines still come last. The script
// rule is kept although its filter is marked untrusted.
TEST(RuleGrouping, UserRulesGoToEveryBlockerAfterTheFiltersRules) {
    const auto grouped = groupActiveRules(
        {activeFilter(-1, -1, {"||old-user.example^"}, false), activeFilter(2, 1, {"||ads.example^"}),
         activeFilter(-1, -1, {"||user.example^", "example.org#%#window.x=1"}, false)},
        kIds);
    EXPECT_EQ(grouped.at(T::general), (Lines{"||ads.example^", "||user.example^", "example.org#%#window.x=1"}));
    for (auto type : {T::privacy, T::socialWidgetsAndAnnoyances, T::other, T::custom, T::security}) {
        EXPECT_EQ(grouped.at(type), (Lines{"||user.example^", "example.org#%#window.x=1"}));
    }
}

TEST(RuleGrouping, TheSpecialGroupGoesToOtherOnly) {
    GroupingIds ids{-1, 99, 0};
    // The special group's filter comes first in the input, but its line is expected after that of
    // group 6.
    const auto grouped = groupActiveRules({activeFilter(5, 99, {"||special.example^"}), activeFilter(6, 6, {"||other.example^"})}, ids);
    EXPECT_EQ(grouped.at(T::other), (Lines{"||other.example^", "||special.example^"}));
    for (auto type : {T::general, T::privacy, T::socialWidgetsAndAnnoyances, T::custom, T::security}) {
        EXPECT_TRUE(grouped.at(type).empty());
    }
}

// Lines between the directive with names and the bare one go to the named blockers instead of the
// filter's own. The directives themselves appear in no blocker.
TEST(RuleGrouping, TheAffinityDirectiveMovesRulesBetweenBlockers) {
    const auto grouped = groupActiveRules(
        {activeFilter(2, 1, {"||own.example^", "!#safari_cb_affinity(privacy,security)", "||moved.example^",
                       "!#safari_cb_affinity", "||own2.example^"})},
        kIds);
    EXPECT_EQ(grouped.at(T::general), (Lines{"||own.example^", "||own2.example^"}));
    EXPECT_EQ(grouped.at(T::privacy), Lines{"||moved.example^"});
    EXPECT_EQ(grouped.at(T::security), Lines{"||moved.example^"});
}

// Groups 3 and 4 share a blocker, so the second a.example line is dropped across filters, as is
// the user's c.example. Repeats are judged per blocker: general has not seen c.example before and
// keeps it.
TEST(RuleGrouping, RepeatedLinesOfOneBlockerAreKeptOnceInFirstOrder) {
    const auto grouped = groupActiveRules(
        {activeFilter(3, 3, {"||b.example^", "||a.example^", "||b.example^"}), activeFilter(4, 4, {"||c.example^", "||a.example^"}),
         activeFilter(-1, -1, {"||c.example^", "||u.example^"})},
        kIds);
    EXPECT_EQ(grouped.at(T::socialWidgetsAndAnnoyances),
              (Lines{"||b.example^", "||a.example^", "||c.example^", "||u.example^"}));
    EXPECT_EQ(grouped.at(T::general), (Lines{"||c.example^", "||u.example^"}));
}

TEST(RuleGrouping, UntrustedFiltersLoseWhatOnlyTrustedOnesMayCarry) {
    const Lines rules{"||ok.example^", "||p.example^$script,removeparam=x", "example.org##+js(trusted-set-cookie, a, 1)",
                      "example.org#%#//scriptlet('set-constant', 'a', '1')"};
    // The same four rules go in once untrusted and once trusted. The untrusted copy loses the
    // removeparam rule and the trusted- scriptlet, while the user's own removeparam rule stays
    // despite its false flag.
    const auto grouped = groupActiveRules({activeFilter(1000000, 0, rules, false), activeFilter(2, 1, rules, true),
                                           activeFilter(-1, -1, {"||p.example^$removeparam=y"}, false)},
                                          kIds);
    EXPECT_EQ(grouped.at(T::custom), (Lines{"||ok.example^", "example.org#%#//scriptlet('set-constant', 'a', '1')",
                                            "||p.example^$removeparam=y"}));
    // All four rules of the trusted filter remain, and the user rule makes five.
    EXPECT_EQ(grouped.at(T::general).size(), rules.size() + 1);
}

// Each blocker has an entry even when it has no lines, so callers can tell an empty blocker from
// an absent one.
TEST(RuleGrouping, NoFiltersGiveSixEmptyBlockers) {
    const auto grouped = groupActiveRules({}, kIds);
    ASSERT_EQ(grouped.size(), 6u);
    for (const auto& [type, lines] : grouped) EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace tessiva::app
