/*
 * Checks how an appearance name chooses one of four variants and how a colour calls the closure
 * for that choice. The name cases run through one parameterised test. The builder tests use
 * closures that count their calls and return a telltale red value, so they show both which closure
 * answered and how often it ran.
 */
#include "extension/palette/AppearanceVariant.h"
#include "extension/palette/DynamicColor.h"
#include "shared/windows/ApplicationShell.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace tessiva::palette {
namespace {

using V = AppearanceVariant;

// One appearance name and the variant it must give.
struct NameCase {
    std::string name;
    AppearanceVariant expected;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages; the quotes
// make leading and trailing spaces visible.
void PrintTo(const NameCase& c, std::ostream* os) { *os << "'" << c.name << "'"; }

class AppearanceRule : public ::testing::TestWithParam<NameCase> {};

TEST_P(AppearanceRule, ChoosesTheVariant) {
    // Compares the variants' names, so a failure prints words instead of raw enum values.
    EXPECT_EQ(variantName(appearanceVariant(GetParam().name)), variantName(GetParam().expected));
}

// Exact system names can give a contrast variant, while every other name ends up light or dark.
// That is why a trailing space turns the high-contrast Aqua name from lightContrast into light.
// The tests are named by index, since GoogleTest allows no spaces or hyphens in a test name.
INSTANTIATE_TEST_SUITE_P(
    Names, AppearanceRule,
    ::testing::Values(
        // The eight system names, equal as they stand.
        NameCase{kAppearanceAqua, V::light}, NameCase{kAppearanceVibrantLight, V::light},
        NameCase{kAppearanceDarkAqua, V::dark}, NameCase{kAppearanceVibrantDark, V::dark},
        NameCase{kAppearanceHighContrastAqua, V::lightContrast},
        NameCase{kAppearanceHighContrastVibrantLight, V::lightContrast},
        NameCase{kAppearanceHighContrastDarkAqua, V::darkContrast},
        NameCase{kAppearanceHighContrastVibrantDark, V::darkContrast},
        // Another letter case or padding is another name: only the search for "dark" applies.
        NameCase{"nsappearancenameaccessibilityhighcontrastdarkaqua", V::dark},
        NameCase{"NSAPPEARANCENAMEACCESSIBILITYHIGHCONTRASTAQUA", V::light},
        NameCase{" NSAppearanceNameAccessibilityHighContrastDarkAqua", V::dark},
        NameCase{"NSAppearanceNameAccessibilityHighContrastAqua ", V::light},
        NameCase{"NSAppearanceNameAqua\n", V::light},
        // "dark" in any case, anywhere.
        NameCase{"dark", V::dark}, NameCase{"Dark", V::dark}, NameCase{"DARK", V::dark}, NameCase{"dArK", V::dark},
        NameCase{"darkness", V::dark}, NameCase{"Adwaita-dark", V::dark}, NameCase{"myDARKtheme", V::dark},
        NameCase{"HighContrast", V::light}, NameCase{"Adwaita", V::light}, NameCase{"dar k", V::light},
        NameCase{"", V::light},
        // Unicode case folding without a locale: the Kelvin sign folds to k, a dotless i
        // matches nothing.
        NameCase{"DAR\u212A", V::dark}, NameCase{"theme-dar\u212A", V::dark}, NameCase{"d\u0131rk", V::light},
        NameCase{"Dunkel-\u00DCbersicht", V::light}),
    [](const auto& info) { return "name" + std::to_string(info.index); });

struct Calls {
    int light = 0, dark = 0, lightContrast = 0, darkContrast = 0;
};

// The counter is captured by reference, so it must outlive every colour made from the closure; the
// red value is copied.
ColorClosure counting(int& counter, double red) {
    return [&counter, red] {
        ++counter;
        return Rgba{red, 0, 0, 1};
    };
}

TEST(FourColourBuilders, CallOnlyTheChosenClosureOncePerResolution) {
    Calls calls;
    const DynamicColor color = makeDynamicColor(counting(calls.light, 0.1), counting(calls.dark, 0.2),
                                                counting(calls.lightContrast, 0.3), counting(calls.darkContrast, 0.4));
    // Building must only store the closures; a count above zero here would mean one was run early.
    EXPECT_EQ(calls.light + calls.dark + calls.lightContrast + calls.darkContrast, 0) << "nothing runs when built";
    EXPECT_EQ(color.resolve(kAppearanceAqua).red, 0.1);
    EXPECT_EQ(color.resolve(kAppearanceAqua).red, 0.1);
    // Two resolutions of the same name give two calls, so a result is not cached between them.
    EXPECT_EQ(calls.light, 2);
    EXPECT_EQ(calls.dark + calls.lightContrast + calls.darkContrast, 0);

    EXPECT_EQ(color.resolve(kAppearanceHighContrastVibrantDark).red, 0.4);
    // Not a system name, so it reaches the plain dark closure through the search for "dark", not
    // the contrast one.
    EXPECT_EQ(color.resolve("SomethingDark").red, 0.2);
    EXPECT_EQ(color.resolve(kAppearanceHighContrastAqua).red, 0.3);
    EXPECT_EQ(calls.light, 2);
    EXPECT_EQ(calls.dark, 1);
    EXPECT_EQ(calls.lightContrast, 1);
    EXPECT_EQ(calls.darkContrast, 1);
}

TEST(FourColourBuilders, UiColourForwardsToTheSameClosures) {
    Calls calls;
    const UiColor color = makeUiColor(counting(calls.light, 0.1), counting(calls.dark, 0.2),
                                      counting(calls.lightContrast, 0.3), counting(calls.darkContrast, 0.4));
    EXPECT_EQ(color.resolve(kAppearanceAqua).red, 0.1);
    // Resolves through the wrapped DynamicColor; the light count of 2 below shows that both routes
    // reach the same closure.
    EXPECT_EQ(color.dynamicColor().resolve(kAppearanceAqua).red, 0.1);
    EXPECT_EQ(color.resolve(kAppearanceDarkAqua).red, 0.2);
    EXPECT_EQ(calls.light, 2);
    EXPECT_EQ(calls.dark, 1);
    EXPECT_EQ(calls.lightContrast + calls.darkContrast, 0);
}

// Follows a shared integer through a weak pointer, which does not keep it alive. After the inner
// block the closures stored in the colour are its only owners, so it must survive there and go
// once the colour is reset.
TEST(FourColourBuilders, TheColourOwnsItsClosuresForItsLifetime) {
    std::weak_ptr<int> watch;
    std::optional<DynamicColor> color;
    {
        auto held = std::make_shared<int>(7);
        watch = held;
        const ColorClosure closure = [held] { return Rgba{*held / 10.0, 0, 0, 1}; };
        // The same closure fills all four places, so every copy has to be released before the
        // pointer can expire.
        color.emplace(makeDynamicColor(closure, closure, closure, closure));
    }
    EXPECT_FALSE(watch.expired());
    // Reads the captured 7 after its own scope has ended: 7 / 10.0 gives 0.7.
    EXPECT_EQ(color->resolve(kAppearanceAqua).red, 0.7);
    color.reset();
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tessiva::palette
