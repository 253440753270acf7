#include "extension/designsystem/ColorRules.h"

namespace tessiva::designsystem {

ColorRef resolveColor(ColorRule rule, const StatefulColor& colors, Interaction state) {
    switch (rule) {
        case ColorRule::buttonBackground:
            if (!state.enabled) return colors.disabledColor;
            if (state.pressed) return colors.pressedColor;
            if (state.hovered) return colors.hoveredColor;
            return colors.enabledColor;
        case ColorRule::switchTrack:
            if (state.hovered) return colors.hoveredColor;
            return state.enabled ? colors.enabledColor : colors.disabledColor;
        case ColorRule::switchKnob: return colors.enabledColor;
        case ColorRule::buttonLabel:
            if (!state.enabled) return colors.disabledColor;
            return state.hovered ? colors.hoveredColor : colors.enabledColor;
        case ColorRule::cellContent: return state.enabled ? colors.enabledColor : colors.disabledColor;
    }
    return colors.enabledColor;
}

std::string_view ruleName(ColorRule rule) {
    switch (rule) {
        case ColorRule::buttonBackground: return "buttonBackground";
        case ColorRule::switchTrack: return "switchTrack";
        case ColorRule::switchKnob: return "switchKnob";
        case ColorRule::buttonLabel: return "buttonLabel";
        case ColorRule::cellContent: return "cellContent";
    }
    return "";
}

}  // namespace tessiva::designsystem
