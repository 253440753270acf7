// The token rows checked against what the design system states about them, counted
// and listed independently of the rows themselves.
#include "extension/palette/TokenTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tessiva::palette {
namespace {

std::vector<const TokenRow*> rowsOf(TokenGroup group) {
    std::vector<const TokenRow*> rows;
    // Taken by reference because the addresses are kept: a copy would leave each pointer dangling
    // as soon as the loop moved on.
    for (const auto& row : kTokenTable) {
        if (row.group == group) rows.push_back(&row);
    }
    return rows;
}

// Gathers the texts of all four columns and lets the set merge the repeats. It compares spelling,
// not colour, so the same colour written in two ways would count twice.
std::set<std::string_view> textsOf(const std::vector<const TokenRow*>& rows) {
    std::set<std::string_view> texts;
    for (const auto* row : rows) texts.insert({row->light, row->dark, row->lightContrast, row->darkContrast});
    return texts;
}

// The last capitalised word of a name.
std::string_view finalWord(std::string_view name) {
    // "fillsScaleScaleGreen" gives "Green". A name without a capital would make find_last_of
    // return npos, and substr would then throw std::out_of_range.
    const size_t at = name.find_last_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return name.substr(at);
}

constexpr TokenGroup kGroups[] = {TokenGroup::fills, TokenGroup::stroke, TokenGroup::tV, TokenGroup::text};

// Adding, removing or recolouring a row means updating the numbers here by hand; they are kept
// apart from the table so that the two can disagree.
TEST(TokenTable, GroupsHoldTheirTokensTextsAndOneColourRows) {
    struct Expected {
        size_t tokens, distinctTexts, oneColourRows;
    };
    // The token counts add up to 136 + 38 + 54 + 65 = 293 rows. For tV the first and last numbers
    // are equal, so every tV row has one colour in all four columns.
    const std::map<TokenGroup, Expected> expected{{TokenGroup::fills, {136, 54, 40}},
                                                  {TokenGroup::stroke, {38, 34, 21}},
                                                  {TokenGroup::tV, {54, 20, 54}},
                                                  {TokenGroup::text, {65, 45, 37}}};
    for (const auto group : kGroups) {
        const auto rows = rowsOf(group);
        size_t oneColour = 0;
        for (const auto* row : rows) {
            // Comparing the other three columns with light is enough to show that all four are
            // equal.
            const bool one = row->light == row->dark && row->light == row->lightContrast && row->light == row->darkContrast;
            oneColour += one ? 1 : 0;
        }
        const auto& e = expected.at(group);
        EXPECT_EQ(rows.size(), e.tokens) << groupWord(group);
        EXPECT_EQ(textsOf(rows).size(), e.distinctTexts) << groupWord(group);
        EXPECT_EQ(oneColour, e.oneColourRows) << groupWord(group);
    }
    std::vector<const TokenRow*> all;
    for (const auto& row : kTokenTable) all.push_back(&row);
    // Far below the sum of the group counts, 54 + 34 + 20 + 45 = 153, because the groups share
    // many texts.
    EXPECT_EQ(textsOf(all).size(), 59u);
}

TEST(TokenTable, OnlySixteenFillsRowsHaveHighContrastColoursOfTheirOwn) {
    const std::set<std::string_view> expected{
        "fillsBackgroundsRecentActivityRequestMinorPressed",
        "fillsBackgroundsRecentActivityRequestAllowlistedDefault",
        "fillsBackgroundsRecentActivityRequestAllowlistedHovered",
        "fillsBackgroundsRecentActivityRequestAllowlistedPressed",
        "fillsBackgroundsRecentActivityRequestBasePressed",
        "fillsBackgroundsRecentActivityRequestBlockedDefault",
        "fillsBackgroundsRecentActivityRequestBlockedHovered",
        "fillsBackgroundsRecentActivityRequestBlockedPressed",
        "fillsBackgroundsRecentActivityRequestChangedDefault",
        "fillsBackgroundsRecentActivityRequestChangedHovered",
        "fillsBackgroundsRecentActivityRequestChangedPressed",
        "fillsBackgroundsRecentActivityRequestMinorDefault",
        "fillsButtonsAdditionalButtonDefault",
        "fillsButtonsAdditionalButtonDisabled",
        "fillsButtonsAdditionalButtonHovered",
        "fillsButtonsAdditionalButtonPressed",
    };
    std::set<std::string_view> own;
    for (const auto& row : kTokenTable) {
        // One differing column is enough. The allowlisted default row is #E4F1E7 in light but
        // #67B279 in light contrast, so it counts.
        if (row.lightContrast != row.light || row.darkContrast != row.dark) own.insert(row.name);
    }
    // Comparing whole sets catches both a listed row that lost its own colours and an unlisted row
    // that gained some.
    EXPECT_EQ(own, expected);
}

TEST(TokenTable, FinalWordsMatchTheDesignSystemsCounts) {
    // final word -> tokens per group (fills, stroke, tV, text)
    const std::map<std::string, std::array<int, 4>> expected{
        {"Default", {53, 19, 21, 24}}, {"Disabled", {24, 15, 11, 25}}, {"Pressed", {22, 2, 0, 5}},
        {"Hovered", {21, 2, 0, 5}},    {"Focused", {0, 0, 12, 0}},     {"Inactive", {9, 0, 0, 0}},
        {"Visited", {0, 0, 0, 4}},     {"Selected", {0, 0, 3, 0}},     {"another word", {7, 0, 7, 2}},
    };
    std::map<std::string, std::array<int, 4>> counted;
    std::set<std::string_view> otherWords;
    for (const auto& row : kTokenTable) {
        std::string word(finalWord(row.name));
        // Words that are not keys are pooled. The pool's own key starts with a small letter, so
        // finalWord can't return it by accident.
        if (!expected.contains(word)) {
            word = "another word";
            otherWords.insert(row.name);
        }
        // A new key starts with four zeros. The group's numeric value is the position in the
        // array, so the enumerators have to run fills, stroke, tV, text from 0 for the columns
        // above to match.
        ++counted[word][static_cast<size_t>(row.group)];
    }
    EXPECT_EQ(counted, expected);
    // Sixteen names, matching the 7 + 0 + 7 + 2 of the pooled entry. The tally alone would not
    // show which names those are.
    const std::set<std::string_view> withoutState{
        "fillsScaleScaleGreen", "fillsScaleScaleOrange", "fillsScaleScaleRed", "fillsSnacksDesktopSnacksHover",
        "fillsSnacksMobileSnacksHover", "fillsToplinesToplineBackgroundBlack", "fillsToplinesToplineBackgroundWhite",
        "tVBackgroundFill", "tVBackgroundPopUpFill", "tVBadgeBadgeOrange", "tVBadgeBadgeGreen", "tVIconsIconError",
        "tVIconsIconPrimary", "tVInputStrokeInactiveError", "textToplinesToplineTextBlack",
        "textToplinesToplineTextWhite"};
    EXPECT_EQ(otherWords, withoutState);
}

TEST(TokenTable, KeepsNamesLetterForLetter) {
    // The odd spellings are the real names, and lookup goes by exact text, so tidying one of them
    // in the table breaks this loop.
    for (const char* name : {"fillsInputsInputOnCardBackgroungDefault", "fillsInputsInputOnCardBackgroungDisabled",
                             "textLablesLabelsDefault", "tVButtonsSeconadaryButtonFocused",
                             "fillsSnacksDesktopSnacksHover", "fillsSnacksMobileSnacksHover",
                             "fillsCardsCardsBackgroundTertiaryDefault", "tVSwitchSwitchDisabledFocused"}) {
        EXPECT_TRUE(tokenNamed(name).has_value()) << name;
    }
    // The tidied spellings must stay unknown, which also rules out adding them as extra rows
    // beside the odd ones.
    for (const char* name : {"fillsInputsInputOnCardBackgroundDefault", "textLabelsLabelsDefault",
                             "tVButtonsSecondaryButtonFocused", "fillsSnacksDesktopSnacksHovered"}) {
        EXPECT_FALSE(tokenNamed(name).has_value()) << name;
    }
}

TEST(TokenTable, StrokeRowsWithOneColourAreTheListedOnes) {
    const std::set<std::string_view> expected{
        "strokeButtonsSecondaryDisabled", "strokeButtonsSecondaryGreenDefault", "strokeButtonsSecondaryRedDefault",
        "strokeDividersItemDividerFooterDefault", "strokeDividersItemDividerGreenDefault",
        "strokeDividersItemDividerOrangeDefault", "strokeIconsAttentionIconDefault", "strokeIconsBlackIconsDisabled",
        "strokeIconsErrorIconDefault", "strokeIconsErrorIconHovered", "strokeIconsErrorIconPressed",
        "strokeIconsProductIconDefault", "strokeIconsProductIconHovered", "strokeIconsProductIconPressed",
        "strokeIconsProductQuaternaryIconDefault", "strokeIconsProductSecondaryIconDefault",
        "strokeIconsProductTertiaryIconDefault", "strokeIconsWhiteIconsDefault", "strokeIconsWhiteIconsDisabled",
        "strokeInputsActiveInputStrokeDefault", "strokeInputsErrorInputDefault"};
    std::set<std::string_view> oneColour;
    for (const auto* row : rowsOf(TokenGroup::stroke)) {
        // Light and dark are enough here: the test of high-contrast colours shows that stroke rows
        // repeat these two in their contrast columns. The 21 names also agree with the stroke
        // count in the group test.
        if (row->light == row->dark) oneColour.insert(row->name);
    }
    EXPECT_EQ(oneColour, expected);
}

// The indexes follow from the group sizes: stroke starts at 136, tV at 136 + 38 = 174 and text at
// 174 + 54 = 228. A row added to one group shifts each later boundary.
TEST(TokenTable, FollowsTheModulesOrderAtTheGroupBoundaries) {
    EXPECT_EQ(kTokenTable.front().name, "fillsBackgroundsCardsBackgroundDefault");
    EXPECT_EQ(kTokenTable[135].name, "fillsToplinesToplineBackgroundWhite");
    EXPECT_EQ(kTokenTable[136].name, "strokeButtonsSecondaryDefault");
    EXPECT_EQ(kTokenTable[174].name, "tVBackgroundFill");
    EXPECT_EQ(kTokenTable[228].name, "textAdditionalQuaternaryDefault");
    EXPECT_EQ(kTokenTable.back().name, "textUserRulesRedDisabled");
    // The fills rows keep the design system's order, not the alphabet's.
    EXPECT_LT(tokenIndex(*tokenNamed("fillsBackgroundsRecentActivityRequestMinorPressed")),
              tokenIndex(*tokenNamed("fillsBackgroundsRecentActivityRequestAllowlistedDefault")));
    // Alphabetical order would put Green before Orange.
    EXPECT_LT(tokenIndex(*tokenNamed("tVBadgeBadgeOrange")), tokenIndex(*tokenNamed("tVBadgeBadgeGreen")));
}

}  // namespace
}  // namespace tessiva::palette
