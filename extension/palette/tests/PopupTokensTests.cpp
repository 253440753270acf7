// The tokens the popup's views draw with; a token renamed or lost fails the build here.
#include "extension/palette/Palette.h"
#include "shared/windows/ApplicationShell.h"

#include <gtest/gtest.h>

#include <array>

namespace tessiva::palette {
namespace {

// Holds the addresses of the accessors, not colours, so building this array calls nothing and
// builds no colour. The element type is deduced from the first entry, and the deduction needs
// every entry to have that same type, so only ui accessors fit here.
constexpr std::array kPopupTokens{
    &ui::fillsBackgroundsFooterDefault,        &ui::fillsButtonsMainButtonDefault,
    &ui::fillsButtonsMainButtonDisabled,       &ui::fillsButtonsMainButtonHovered,
    &ui::fillsButtonsMainButtonPressed,        &ui::fillsButtonsSecondaryButtonHovered,
    &ui::fillsButtonsSecondaryButtonPressed,   &ui::fillsSwitchAllKnobDefault,
    &ui::fillsSwitchAllKnobDisabled,           &ui::fillsSwitchAllOffDefault,
    &ui::fillsSwitchAllOffDisabled,            &ui::fillsSwitchAllOffHovered,
    &ui::fillsSwitchAllOnDefault,              &ui::fillsSwitchAllOnDisabled,
    &ui::fillsSwitchAllOnHovered,              &ui::strokeIconsAttentionIconDefault,
    &ui::strokeIconsAttentionIconDisabled,     &ui::strokeIconsErrorIconDefault,
    &ui::strokeIconsErrorIconDisabled,         &ui::strokeIconsGrayIconsDefault,
    &ui::strokeIconsGrayIconsDisabled,         &ui::strokeIconsProductIconDefault,
    &ui::strokeIconsProductIconDisabled,       &ui::strokeIconsProductIconHovered,
    &ui::strokeIconsProductIconPressed,        &ui::strokeIconsProductTertiaryIconDefault,
    &ui::strokeIconsProductTertiaryIconDisabled, &ui::strokeInputsInactiveInputStrokeDefault,
    &ui::textButtonsPrimaryDefault,            &ui::textButtonsPrimaryDisabled,
    &ui::textDescriptionDescriptionDefault,    &ui::textDescriptionDescriptionDisabled,
    &ui::textLinksAttentionLinkDefault,        &ui::textLinksAttentionLinkDisabled,
    &ui::textMainTextMainDefault,              &ui::textMainTextMainDisabled,
};

// Covers one light and one dark name for each accessor. The high-contrast columns are not read
// here; PaletteTests.cpp checks those for the whole table.
TEST(PopupTokens, ResolveInLightAndDark) {
    for (const auto accessor : kPopupTokens) {
        // The call through the pointer is what first reads the colour. kErrorColor is the value
        // colorFromHex gives for text it can't read, so meeting it here would mean that a view
        // draws with a broken token.
        EXPECT_NE(accessor().resolve(kAppearanceAqua), kErrorColor);
        EXPECT_NE(accessor().resolve(kAppearanceDarkAqua), kErrorColor);
    }
}

}  // namespace
}  // namespace tessiva::palette
