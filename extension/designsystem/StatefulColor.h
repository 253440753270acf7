#pragma once

#include <optional>
#include <string>

#include "extension/palette/TokenTable.h"

namespace tessiva::designsystem {

// One colour of a control: a token at an opacity, or clear (no token).
struct ColorRef {
    std::optional<palette::TokenId> token;
    double opacity = 1;

    static ColorRef clear() { return {}; }
    static ColorRef of(palette::TokenId id, double opacity = 1) { return {id, opacity}; }
    bool isClear() const { return !token || opacity <= 0; }
    // "@token", "alpha(@token, 0.5)" or "transparent": the colour as GTK CSS writes it.
    std::string css() const;
    friend bool operator==(const ColorRef&, const ColorRef&) = default;
};

// The four colours of a control; the control picks one by its state.
struct StatefulColor {
    ColorRef enabledColor;
    ColorRef disabledColor;
    ColorRef pressedColor;
    ColorRef hoveredColor;

    static StatefulColor allClear() { return {}; }

    // The design system's shared sets, each made once.
    static const StatefulColor& mainButtonBackground();
    static const StatefulColor& mainButtonText();
    static const StatefulColor& switchOn();
    static const StatefulColor& switchOff();
    static const StatefulColor& switchKnob();
    static const StatefulColor& productIcon();
    static const StatefulColor& errorIcon();
    static const StatefulColor& attentionIcon();
    static const StatefulColor& productTertiaryIcon();
    static const StatefulColor& grayIcon();
    static const StatefulColor& mainText();
    static const StatefulColor& descriptionText();
    static const StatefulColor& attentionLink();
    // The rows' background: clear at rest and disabled, the secondary fills pressed and
    // (at half opacity) hovered.
    static const StatefulColor& defaultCellBackground();

    friend bool operator==(const StatefulColor&, const StatefulColor&) = default;
};

}  // namespace tessiva::designsystem
