/*
 * Checks what the palette's tokens resolve to under each appearance name, that an accessor hands
 * back one object, and that a colour is built on its first read and no sooner. The build counts
 * last as long as the process and other tests here read every token, so the laziness check needs a
 * process of its own. One test therefore starts this same binary again with an environment
 * variable and a filter, then judges it by exit status and output. Another lists the library's
 * symbols with nm to look for code that would run at load or exit.
 */
#include "extension/palette/HexColor.h"
#include "extension/palette/Palette.h"
#include "shared/archive/SystemUtil.h"
#include "shared/windows/ApplicationShell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tessiva::palette {
namespace {

// Pairs an appearance name with the table column that it has to select.
struct NamedAppearance {
    std::string name;
    AppearanceVariant column;
};

// The eight system names and three others.
const std::vector<NamedAppearance> kAppearances{
    {kAppearanceAqua, AppearanceVariant::light},
    {kAppearanceVibrantLight, AppearanceVariant::light},
    {kAppearanceDarkAqua, AppearanceVariant::dark},
    {kAppearanceVibrantDark, AppearanceVariant::dark},
    {kAppearanceHighContrastAqua, AppearanceVariant::lightContrast},
    {kAppearanceHighContrastVibrantLight, AppearanceVariant::lightContrast},
    {kAppearanceHighContrastDarkAqua, AppearanceVariant::darkContrast},
    {kAppearanceHighContrastVibrantDark, AppearanceVariant::darkContrast},
    {"Adwaita-dark", AppearanceVariant::dark},
    {"Adwaita", AppearanceVariant::light},
    {"", AppearanceVariant::light},
};

// Walks the whole table under each name, so a new row is covered without touching this test. The
// expected text comes from the row itself; the values themselves are pinned by the hand-written
// examples further down.
TEST(Palette, EveryTokenResolvesToItsColumnInBothNamespaces) {
    for (size_t i = 0; i < kTokenCount; ++i) {
        const TokenId id = tokenAt(i);
        const TokenRow& row = tokenRow(id);
        for (const auto& appearance : kAppearances) {
            const Rgba fromUi = uiColor(id).resolve(appearance.name);
            const Rgba fromNative = nativeColor(id).resolve(appearance.name);
            ASSERT_NE(fromUi, kErrorColor) << row.name;
            ASSERT_EQ(fromUi, fromNative) << row.name << " under '" << appearance.name << "'";
            // hexText leaves alpha out, so the text comparison below would not notice a
            // translucent colour.
            ASSERT_EQ(fromUi.alpha, 1.0) << row.name;
            // The comparison is on text, so a row's columns have to be spelled the way hexText
            // writes them: # and six capital digits.
            ASSERT_EQ(hexText(fromUi), row.text(appearance.column)) << row.name << " under '" << appearance.name << "'";
        }
    }
}

// The text is written out by hand instead of being read from the table, so a wrong table entry
// can't confirm itself.
struct Golden {
    const char* token;
    const char* appearance;
    const char* text;
};

// Names outside the system's eight are matched too: "dark" in any letter case picks the dark
// column, so "mY dArK theme" gives #5B5B5B, while "my theme" falls back to light and gives
// #D2D2D2.
TEST(Palette, ResolvesTheDesignSystemsExamples) {
    const Golden cases[] = {
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceAqua, "#E4F1E7"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceVibrantLight, "#E4F1E7"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceDarkAqua, "#243E2A"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceVibrantDark, "#243E2A"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceHighContrastAqua, "#67B279"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceHighContrastVibrantLight, "#67B279"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceHighContrastDarkAqua, "#589968"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedDefault", kAppearanceHighContrastVibrantDark, "#589968"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedHovered", kAppearanceHighContrastDarkAqua, "#BBDDC3"},
        {"fillsBackgroundsRecentActivityRequestAllowlistedHovered", kAppearanceDarkAqua, "#315439"},
        {"fillsButtonsAdditionalButtonDefault", kAppearanceHighContrastAqua, "#7884CB"},
        {"fillsButtonsAdditionalButtonDefault", kAppearanceDarkAqua, "#7884CB"},
        {"fillsButtonsAdditionalButtonDefault", kAppearanceHighContrastVibrantDark, "#A870B2"},
        {"fillsBackgroundsDialogBackgroundDefault", kAppearanceHighContrastDarkAqua, "#000000"},
        {"fillsButtonsMainButtonDefault", "NSAppearanceNameDARKAqua", "#67B279"},
        {"strokeButtonsSecondaryDefault", kAppearanceHighContrastDarkAqua, "#E4E4E4"},
        {"strokeButtonsSecondaryDefault", kAppearanceHighContrastVibrantDark, "#E4E4E4"},
        {"strokeButtonsSecondaryDefault", kAppearanceHighContrastAqua, "#3D3D3D"},
        {"strokeDividersItemDividerDefault", "mY dArK theme", "#5B5B5B"},
        {"strokeDividersItemDividerDefault", "my theme", "#D2D2D2"},
        {"strokeDividersItemDividerFooterDefault", kAppearanceDarkAqua, "#D2D2D2"},
        {"strokeInputsActiveInputStrokeDisabled", kAppearanceDarkAqua, "#3D3D3D"},
        {"strokeIconsErrorIconDisabled", kAppearanceVibrantDark, "#5B2A1A"},
        {"strokeButtonsSecondaryRedDisabled", kAppearanceVibrantDark, "#7B3923"},
        {"tVBackgroundFill", kAppearanceHighContrastVibrantDark, "#1F1F1F"},
        {"tVSwitchSwitchDisabledFocused", kAppearanceAqua, "#3D6947"},
        {"textMainTextMainDefault", kAppearanceHighContrastAqua, "#3D3D3D"},
        {"textMainTextMainDefault", kAppearanceHighContrastDarkAqua, "#E4E4E4"},
        {"textButtonsPrimaryDefault", kAppearanceDarkAqua, "#FFFFFF"},
        {"textLinksAttentionLinkVisited", kAppearanceDarkAqua, "#E6B564"},
        {"textLinksErrorLinkVisited", kAppearanceAqua, "#99472C"},
        {"textLinksAdditionalLinkVisited", kAppearanceDarkAqua, "#795180"},
        {"textAdditionalQuaternaryDisabled", kAppearanceDarkAqua, "#38392F"},
        {"textUserRulesGrayDisabled", kAppearanceDarkAqua, "#7F7F7F"},
    };
    for (const auto& c : cases) {
        const auto id = tokenNamed(c.token);
        // An assertion rather than an expectation, because the optional is dereferenced just
        // below. One unknown name ends the whole test.
        ASSERT_TRUE(id) << c.token;
        EXPECT_EQ(hexText(uiColor(*id).resolve(c.appearance)), c.text) << c.token << " under " << c.appearance;
        EXPECT_EQ(hexText(nativeColor(*id).resolve(c.appearance)), c.text) << c.token << " under " << c.appearance;
    }
}

TEST(Palette, EachAccessorGivesOneObjectForLife) {
    EXPECT_EQ(&ui::textMainTextMainDefault(), &ui::textMainTextMainDefault());
    EXPECT_EQ(&native::textMainTextMainDefault(), &native::textMainTextMainDefault());
    EXPECT_EQ(&uiColor(TokenId::textMainTextMainDefault), &ui::textMainTextMainDefault());
    EXPECT_EQ(&nativeColor(TokenId::textMainTextMainDefault), &native::textMainTextMainDefault());
    // The dynamic colour inside the ui object must not be the native accessor's object. Comparing
    // void pointers looks at addresses alone, whatever the two types are.
    EXPECT_NE(static_cast<const void*>(&ui::textMainTextMainDefault().dynamicColor()),
              static_cast<const void*>(&native::textMainTextMainDefault()));
    // Tokens that share their colours stay separate objects.
    EXPECT_NE(&ui::textMainTextMainDefault(), &ui::textButtonsSecondaryDefault());
    // Equal values behind different addresses: the sharing is in the colours, not in the objects.
    EXPECT_EQ(ui::textMainTextMainDefault().resolve(kAppearanceDarkAqua),
              ui::textButtonsSecondaryDefault().resolve(kAppearanceDarkAqua));
    // Holds whatever ran earlier in this process, since the reads above and in other tests must
    // all have met the same single build.
    EXPECT_EQ(uiBuildCount(TokenId::textMainTextMainDefault), 1);
    EXPECT_EQ(nativeBuildCount(TokenId::textMainTextMainDefault), 1);
}

// Runs in a process of its own, started by the test below: only there is every colour
// still unbuilt.
TEST(PaletteFreshProcess, BuildsNothingBeforeTheFirstReadAndEachColourOnce) {
    // An ordinary run of the binary lacks the variable and skips here; the parent test sets it for
    // the child.
    if (!std::getenv("TESSIVA_PALETTE_FRESH_PROCESS")) GTEST_SKIP() << "runs in a process of its own";
    // Has to come before any accessor call, because the call itself builds the colour and raises
    // its count.
    for (size_t i = 0; i < kTokenCount; ++i) {
        ASSERT_EQ(uiBuildCount(tokenAt(i)), 0) << tokenRow(tokenAt(i)).name;
        ASSERT_EQ(nativeBuildCount(tokenAt(i)), 0) << tokenRow(tokenAt(i)).name;
    }

    (void)ui::fillsButtonsMainButtonDefault();
    EXPECT_EQ(uiBuildCount(TokenId::fillsButtonsMainButtonDefault), 1);
    // Reading the ui colour must leave its native counterpart unbuilt, and the native read below
    // is checked the other way round.
    EXPECT_EQ(nativeBuildCount(TokenId::fillsButtonsMainButtonDefault), 0);
    (void)native::strokeIconsErrorIconDisabled();
    EXPECT_EQ(nativeBuildCount(TokenId::strokeIconsErrorIconDisabled), 1);
    EXPECT_EQ(uiBuildCount(TokenId::strokeIconsErrorIconDisabled), 0);

    constexpr int kThreads = 16;
    // Holds each thread until all 16 have arrived, so that their first reads fall as close
    // together as possible and compete to build a colour not yet read in this process.
    std::latch start(kThreads);
    std::vector<const UiColor*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread writes only its own element, so no lock is needed, and the joins make
            // the writes visible to the checks below.
            seen[t] = &ui::textMainTextMainDefault();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(uiBuildCount(TokenId::textMainTextMainDefault), 1);
    // A set drops duplicates, so size 1 means that all 16 threads got the same address.
    EXPECT_EQ(std::set<const UiColor*>(seen.begin(), seen.end()).size(), 1u);

    // Three different colours were read above: one ui fill, one native stroke and the ui text
    // colour the threads shared. The sum over both namespaces must therefore be 3.
    size_t built = 0;
    for (size_t i = 0; i < kTokenCount; ++i) built += uiBuildCount(tokenAt(i)) + nativeBuildCount(tokenAt(i));
    EXPECT_EQ(built, 3u) << "reading one colour built another";
}

TEST(Palette, AFreshProcessBuildsColoursOnlyWhenRead) {
    // Resolved to a real path here, because the link means whichever process reads it: handed on
    // as it stands, it would name env rather than this test binary.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const auto [status, output] = SystemUtil::cliUtilText(
        "/usr/bin/env",
        {"TESSIVA_PALETTE_FRESH_PROCESS=1", self, "--gtest_filter=PaletteFreshProcess.*"},
        std::nullopt, true);
    // The output is dereferenced in the checks that follow, so the test stops here without one.
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(status, 0) << *output;
    // Exit status 0 is not enough, since a run whose only test was skipped also ends with 0. The
    // count of one passed test shows that the body really ran.
    EXPECT_NE(output->find("[  PASSED  ] 1 test"), std::string::npos) << *output;
}

TEST(Palette, LibraryRunsNoCodeAtLoadOrExit) {
    const auto [status, output] = SystemUtil::cliUtilText("/usr/bin/nm", {TESSIVA_PALETTE_LIBRARY}, std::nullopt, true);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(output.has_value());
    std::istringstream lines(*output);
    std::string line;
    int accessors = 0;
    while (std::getline(lines, line)) {
        // A C++ dynamic initialiser; the sanitizers' own registration functions are named otherwise.
        if (line.find("_GLOBAL__sub_I_") != std::string::npos) {
            ADD_FAILURE() << "static initialiser: " << line;
        }
        // A function-local static with a destructor registers itself through this symbol on first
        // use, so the check covers objects built lazily as well as globals.
        if (line.find("__cxa_atexit") != std::string::npos) ADD_FAILURE() << "exit-time destructor: " << line;
        // Counts a name that the library must contain. Without it, an empty listing would pass as
        // a library with no initialisers.
        if (line.find("textMainTextMainDefault") != std::string::npos) ++accessors;
    }
    EXPECT_GT(accessors, 0) << "nm did not list the library's symbols";
}

}  // namespace
}  // namespace tessiva::palette
