#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <vector>

#include "converter/BlockerAutomatonBudget.h"
#include "converter/PatternCost.h"
#include "converter/SimpleRegex.h"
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

// A filter pattern's plainness, read from the pattern, is what reading the filter the
// converter writes of it finds.
TEST(BlockerAutomatonBudget, APatternIsPlainWhenTheFilterWrittenOfItIs) {
    const std::string patterns[] = {"||ads.example^", "/banner/*/img^", "||x.example*/^^^", "|https://a.b/c|", "a^b^",
                                    "a^b^c^", "||a.example/x^y^", "^^", "*", "ad(s)+.js?{1}|x", "||x.example^*^*^"};
    for (const auto& pattern : patterns)
        EXPECT_EQ(BlockerAutomatonBudget::isPlainPattern(pattern),
                  BlockerAutomatonBudget::isPlain(SimpleRegex::createRegexText(pattern)))
            << pattern;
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

std::vector<std::string> windowFamily() {
    std::vector<std::string> out;
    for (char a = 'a'; a <= 'z'; ++a)
        for (char b = 'a'; b <= 'z'; ++b)
            for (const char* end : {"x$", "x.$", "x..$"}) out.push_back(std::string{a, b} + end);
    return out;
}

// Heads of one character, then of two.
std::string headOf(std::size_t i) {
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    if (i < alphabet.size()) return alphabet.substr(i, 1);
    return {alphabet[i / alphabet.size() % alphabet.size()], alphabet[i % alphabet.size()]};
}

std::vector<std::string> eightClassFamily(std::size_t count) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(headOf(i) + repeated("[" + headOf(i) + "q]", 8) + "$");
    return out;
}

std::vector<std::vector<BudgetFilter>> rulesOf(const FamilyRow& row) {
    std::vector<std::vector<BudgetFilter>> rules;
    for (std::size_t i = 0; i < row.filters.size(); ++i)
        rules.push_back({{row.filters[i], false, false, row.distinctActions ? static_cast<std::uint32_t>(i) : 0}});
    return rules;
}

// Each family's bounds come from WebKitGTK's compile of it (the families bench): what
// it compiles in a few seconds is admitted whole, what held it for minutes is not.
TEST(BlockerAutomatonBudget, FamiliesOfCheapFiltersAreBoundedTogether) {
    const FamilyRow rows[] = {
        // Alone under a second in WebKit, two together six to ten seconds, six minutes.
        {"negated classes, distinct heads", negatedClassFamily("abcdef"), false, 1, 1},
        {"negated classes, digit heads", negatedClassFamily("01234"), false, 1, 1},
        // One action: the ends are shared and WebKit compiles all 676 at once.
        {"letter pairs, one action", letterPairFamily(), false, 676, 676},
        {"letter pairs, an action each", letterPairFamily('b'), true, 52, 52},
        // Windows over 676 heads: some 20,000 states, a second in WebKit.
        {"windows", windowFamily(), false, 2028, 2028},
        // 48 compile in about two seconds, 96 in five or six.
        {"eight classes after a head", eightClassFamily(96), false, 48, 80},
        // One filter on thousands of sites adds no state.
        {"copies on other sites", copiesOf("a" + repeated("[ab]", 13) + "$", 2000), true, 2000, 2000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        BlockerAutomatonBudget budget;
        const auto rules = rulesOf(row);
        for (const auto& rule : rules) budget.keepGroupOf(rule.front());
        const auto answers = budget.admitInOrder(rules);
        ASSERT_EQ(answers.reached, rules.size());
        std::size_t admitted = 0;
        for (const auto& refusal : answers.refusals) {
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

// Runs of rules admitted together answer what one rule after another would: the same
// rules refused, whatever came before them.
TEST(BlockerAutomatonBudget, RunsOfRulesAnswerAsOneRuleAtATime) {
    std::vector<std::string> mixed;
    for (char a = 'a'; a <= 'z'; ++a)
        for (const char* end : {"x$", "x.$", "x..$"}) mixed.push_back(std::string(1, a) + end);
    // In a group of their own (their head), so that the windows stay cheap to count.
    const auto negated = negatedClassFamily("uvwy");
    for (const std::size_t at : {70, 40, 12, 10})
        mixed.insert(mixed.begin() + static_cast<std::ptrdiff_t>(at), "^x.*" + negated[at % 4]);
    mixed.push_back("zz..$");
    const FamilyRow row{"mixed", mixed, false, 0, 0};
    const auto rules = rulesOf(row);
    BlockerAutomatonBudget together;
    BlockerAutomatonBudget oneByOne;
    for (const auto& rule : rules) {
        together.keepGroupOf(rule.front());
        oneByOne.keepGroupOf(rule.front());
    }
    const auto answers = together.admitInOrder(rules);
    std::size_t refused = 0;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        SCOPED_TRACE(rules[i].front().text);
        const auto alone = oneByOne.admit(rules[i]);
        EXPECT_EQ(answers.refusals[i].has_value(), alone.has_value());
        if (alone) EXPECT_EQ(alone->find(BlockerAutomatonBudget::kCountSpent), std::string::npos);
        refused += answers.refusals[i].has_value();
    }
    EXPECT_GE(refused, 2u);
    EXPECT_FALSE(answers.refusals.back());
}

// A stop request ends the count at once, answering none of the rules left.
TEST(BlockerAutomatonBudget, AStopRequestEndsTheCount) {
    const FamilyRow row{"eight", eightClassFamily(200), false, 0, 0};
    const auto rules = rulesOf(row);
    BlockerAutomatonBudget budget;
    for (const auto& rule : rules) budget.keepGroupOf(rule.front());
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(budget.admitInOrder(rules, stop.get_token()).reached, 0u);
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

// What the groups of a blocker add to their states comes from one allowance: two
// groups that each fit alone do not both fit.
TEST(BlockerAutomatonBudget, TheGroupsOfABlockerShareOneAllowance) {
    // About 50,000 states each, under heads that keep them apart.
    const std::string first = "^a.*a" + repeated("[^/]", 14) + "a";
    const std::string second = "^b.*a" + repeated("[^/]", 14) + "a";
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
