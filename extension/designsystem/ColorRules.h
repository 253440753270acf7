#pragma once

#include <string_view>

#include "extension/designsystem/StatefulColor.h"

namespace tessiva::designsystem {

// How a control picks one of a set's four colours.
enum class ColorRule {
    // Button background: disabled, then pressed, then hovered, else enabled.
    buttonBackground,
    // Switch track: hovered (also when disabled), else enabled or disabled.
    switchTrack,
    // Switch knob: always the enabled colour.
    switchKnob,
    // Text button label: hovered or enabled while active, disabled otherwise; press changes nothing.
    buttonLabel,
    // Cell icons and title: enabled or disabled, nothing else.
    cellContent,
};

struct Interaction {
    bool enabled = true;
    bool pressed = false;
    bool hovered = false;
    friend bool operator==(const Interaction&, const Interaction&) = default;
};

ColorRef resolveColor(ColorRule rule, const StatefulColor& colors, Interaction state);

std::string_view ruleName(ColorRule rule);

}  // namespace tessiva::designsystem
