/*
 * Writes colours as GTK CSS text and defines the colour sets the controls share. Each set is a
 * static member function produced by a macro; it builds its value from palette tokens on the first
 * call and returns the same object afterwards, so references to it stay valid while the program
 * runs. The two helpers fill the four states of a set, from four tokens or from two.
 */
#include "extension/designsystem/StatefulColor.h"

#include <cstdio>

namespace tessiva::designsystem {

using palette::TokenId;

std::string ColorRef::css() const {
    // This check must come first: it also covers a missing token, which the next line
    // dereferences.
    if (isClear()) return "transparent";
    const std::string name(palette::tokenRow(*token).name);
    // Full opacity needs no alpha() wrapper; larger values are treated the same way.
    if (opacity >= 1) return "@" + name;
    char buffer[32];
    // Three significant digits are kept, so 0.5 stays 0.5 and 0.12345 becomes 0.123; the buffer
    // has ample room for that.
    std::snprintf(buffer, sizeof buffer, "%.3g", opacity);
    return "alpha(@" + name + ", " + buffer + ")";
}

namespace {

// The arguments follow the field order of StatefulColor: enabled, disabled, pressed, hovered. All
// four have the same type, so a swapped pair still compiles and shows up only as a wrong colour.
StatefulColor set(TokenId enabled, TokenId disabled, TokenId pressed, TokenId hovered) {
    return {ColorRef::of(enabled), ColorRef::of(disabled), ColorRef::of(pressed), ColorRef::of(hovered)};
}

// A family with only a default and a disabled token: the default serves pressed and hovered.
StatefulColor twoTokens(TokenId enabled, TokenId disabled) { return set(enabled, disabled, enabled, enabled); }

}  // namespace

// The local static is initialised once, even when several threads make the first call together.
#define DS_COLOR_SET(name, expression)        \
    const StatefulColor& StatefulColor::name() { \
        static const StatefulColor value = expression; \
        return value;                            \
    }

// The switch fills pass their default token again for pressed, so pressing alone does not change
// them. An expression with commas inside braces, such as the one for defaultCellBackground, needs
// parentheses around it, because the preprocessor would otherwise split it into several macro
// arguments.
DS_COLOR_SET(mainButtonBackground, set(TokenId::fillsButtonsMainButtonDefault, TokenId::fillsButtonsMainButtonDisabled,
                                       TokenId::fillsButtonsMainButtonPressed, TokenId::fillsButtonsMainButtonHovered))
DS_COLOR_SET(mainButtonText, twoTokens(TokenId::textButtonsPrimaryDefault, TokenId::textButtonsPrimaryDisabled))
DS_COLOR_SET(switchOn, set(TokenId::fillsSwitchAllOnDefault, TokenId::fillsSwitchAllOnDisabled,
                           TokenId::fillsSwitchAllOnDefault, TokenId::fillsSwitchAllOnHovered))
DS_COLOR_SET(switchOff, set(TokenId::fillsSwitchAllOffDefault, TokenId::fillsSwitchAllOffDisabled,
                            TokenId::fillsSwitchAllOffDefault, TokenId::fillsSwitchAllOffHovered))
DS_COLOR_SET(switchKnob, twoTokens(TokenId::fillsSwitchAllKnobDefault, TokenId::fillsSwitchAllKnobDisabled))
DS_COLOR_SET(productIcon, set(TokenId::strokeIconsProductIconDefault, TokenId::strokeIconsProductIconDisabled,
                              TokenId::strokeIconsProductIconPressed, TokenId::strokeIconsProductIconHovered))
DS_COLOR_SET(errorIcon, twoTokens(TokenId::strokeIconsErrorIconDefault, TokenId::strokeIconsErrorIconDisabled))
DS_COLOR_SET(attentionIcon,
             twoTokens(TokenId::strokeIconsAttentionIconDefault, TokenId::strokeIconsAttentionIconDisabled))
DS_COLOR_SET(productTertiaryIcon, twoTokens(TokenId::strokeIconsProductTertiaryIconDefault,
                                            TokenId::strokeIconsProductTertiaryIconDisabled))
DS_COLOR_SET(grayIcon, twoTokens(TokenId::strokeIconsGrayIconsDefault, TokenId::strokeIconsGrayIconsDisabled))
DS_COLOR_SET(mainText, twoTokens(TokenId::textMainTextMainDefault, TokenId::textMainTextMainDisabled))
DS_COLOR_SET(descriptionText,
             twoTokens(TokenId::textDescriptionDescriptionDefault, TokenId::textDescriptionDescriptionDisabled))
DS_COLOR_SET(attentionLink, twoTokens(TokenId::textLinksAttentionLinkDefault, TokenId::textLinksAttentionLinkDisabled))
DS_COLOR_SET(defaultCellBackground,
             (StatefulColor{ColorRef::clear(), ColorRef::clear(),
                            ColorRef::of(TokenId::fillsButtonsSecondaryButtonPressed),
                            ColorRef::of(TokenId::fillsButtonsSecondaryButtonHovered, 0.5)}))

#undef DS_COLOR_SET

}  // namespace tessiva::designsystem
