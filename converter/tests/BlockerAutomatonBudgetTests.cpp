#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/BlockerAutomatonBudget.h"
#include "converter/PatternCost.h"
#include "testsupport/RepeatedText.h"

namespace tessiva::converter {
namespace {

using testing::repeated;
using BudgetFilter = BlockerAutomatonBudget::Filter;

TEST(BlockerAutomatonBudget, PlainFiltersAreTextAndSeparatorsAfterTheConvertersStarts) {
    const std::pair<std::string, bool> rows[] = {
        {R"(^[^:]+://+([^:/]+\.)?example\.com[/:])", true},
        {R"(^[^:]+://+([^:/]+\.)?ads\.example\/x[/:&?]y)", true},
        {R"(\/banner\/.*\/img[/:&?])", true},
        {R"(\/ad\.js$)", true},
        {R"(x[/:&?]?)", true},
        {R"(^[^:]+://+([^:/]+\.)?x\.example([/:?#].*)?$)", true},
        {R"(^(https?:\/\/)([^\/]+)\/path)", true},
        {"a" + repeated("[^/]", 9) + "a", false},
        {"aa..$", false},
        {"[a-z]x", false},
        {"[0-9]x", false},
        {"x[/:&?]?y", false},
        {"a(bc)?d", false},
        {"ab+c", false},
        {R"(^[^:]+://+([^:/]+\.)?x\.example.*\/[/:&?][/:&?][/:&?])", false},
    };
    for (const auto& [filter, plain] : rows) EXPECT_EQ(BlockerAutomatonBudget::isPlain(filter), plain) << filter;
}

// Each filter cheap alone, admitted one rule after another as a blocker's rules come:
// what the names say of each family's refusals.
struct FamilyRow {
    const char* name;
    std::vector<std::string> filters;
    bool distinctActions;  // each rule on other sites, say
    std::size_t admittedAtLeast, admittedAtMost;
};

std::vector<std::string> negatedClassFamily(std::string_view heads) {
    std::vector<std::string> out;
    for (const char head : heads) out.push_back(std::string(1, head) + repeated("[^/]", 9) + std::string(1, head));
    return out;
}

std::vector<std::string> letterPairFamily(char lastFirst = 'z') {
    std::vector<std::string> out;
    for (char a = 'a'; a <= lastFirst; ++a)
        for (char b = 'a'; b <= 'z'; ++b) out.push_back(std::string{a, b} + "..$");
    return out;
}

std::vector<std::string> copiesOf(const std::string& filter, std::size_t count) { return std::vector<std::string>(count, filter); }

TEST(BlockerAutomatonBudget, FamiliesOfCheapFiltersAreBoundedTogether) {
    const FamilyRow rows[] = {
        // Alone under a second in WebKit, two together nine seconds, six minutes.
        {"negated classes, distinct heads", negatedClassFamily("abcdef"), false, 1, 1},
        {"negated classes, digit heads", negatedClassFamily("01234"), false, 1, 1},
        // One action: the ends are shared and WebKit compiles all 676 at once (the first
        // 208 here, to keep the test short; the WebKit test holds all 676).
        {"letter pairs, one action", letterPairFamily('h'), false, 208, 208},
        // An action each: the ends are not shared, yet the first 52 make few enough states.
        {"letter pairs, an action each", letterPairFamily('b'), true, 52, 52},
        // One filter on thousands of sites adds no state.
        {"copies on other sites", copiesOf("a" + repeated("[ab]", 13) + "$", 2000), true, 2000, 2000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlockerAutomatonBudget budget;
        std::vector<std::vector<BudgetFilter>> rules;
        for (std::size_t i = 0; i < row.filters.size(); ++i) {
            rules.push_back({{row.filters[i], false, false, row.distinctActions ? static_cast<std::uint32_t>(i) : 0}});
            budget.keepGroupOf(rules.back().front());
        }
        std::size_t admitted = 0;
        for (const auto& rule : rules) {
            const auto refusal = budget.admit(rule);
            if (refusal) {
                EXPECT_TRUE(refusal->starts_with(PatternCost::kRefusalStart)) << *refusal;
            } else {
                ++admitted;
            }
        }
        EXPECT_GE(admitted, row.admittedAtLeast);
        EXPECT_LE(admitted, row.admittedAtMost);
    }
}

// A refused rule leaves nothing behind: the next rule is counted as if it had never come.
TEST(BlockerAutomatonBudget, ARefusedRuleLeavesTheCountAsItWas) {
    const auto negated = negatedClassFamily("abc");
    BlockerAutomatonBudget budget;
    for (const auto& filter : negated) budget.keepGroupOf({filter});
    ASSERT_FALSE(budget.admit({{negated[0]}}));
    ASSERT_TRUE(budget.admit({{negated[1]}}));
    ASSERT_TRUE(budget.admit({{negated[2]}}));
    // A cheap one still fits, and a rule of two filters goes whole when one does not fit.
    EXPECT_FALSE(budget.admit({{"x[ab][ab]y"}}));
    EXPECT_TRUE(budget.admit({{"z[cd]z"}, {negated[1]}}));
    EXPECT_FALSE(budget.admit({{"z[cd]z"}}));
    // The same filter again costs nothing.
    EXPECT_FALSE(budget.admit({{negated[0]}}));
}

// What the groups of a blocker add to the square of their states comes from one
// allowance: two groups that each fit alone do not both fit.
TEST(BlockerAutomatonBudget, TheGroupsOfABlockerShareOneAllowance) {
    // About 25,000 states each, under heads that keep them apart.
    const std::string first = "^a.*a" + repeated("[^/]", 13) + "a";
    const std::string second = "^b.*a" + repeated("[^/]", 13) + "a";
    for (const auto& filter : {first, second}) {
        BlockerAutomatonBudget alone;
        alone.keepGroupOf({filter});
        EXPECT_FALSE(alone.admit({{filter}})) << filter;
    }
    BlockerAutomatonBudget both;
    both.keepGroupOf({first});
    both.keepGroupOf({second});
    EXPECT_FALSE(both.admit({{first}}));
    EXPECT_TRUE(both.admit({{second}}));
}

}  // namespace
}  // namespace tessiva::converter
