#pragma once

#include <functional>
#include <optional>
#include <string>

#include "extension/designsystem/ViewNode.h"

namespace tessiva::designsystem {

// A Boolean the caller owns: the view reads it and writes changes back through it.
struct BoolBinding {
    bool value = false;
    std::function<void(bool)> set;
};

struct SEButtonConfiguration {
    struct Appearance {
        std::optional<double> height;
        double cornerRadius = 0;
        StatefulColor backgroundColor;
    };
    Appearance appearance;
    bool isEnabled = true;
};

// A button that paints its background by state (disabled, pressed, hovered, at rest) and
// takes no clicks while disabled. `labelColor` colours its label by the text-button rule.
Node seButton(Node content, const SEButtonConfiguration& configuration, std::function<void()> action,
              std::optional<StatefulColor> labelColor = std::nullopt);

struct SEToggleConfiguration {
    struct Appearance {
        StatefulColor onColor;
        StatefulColor offColor;
        StatefulColor circleColor;
    };
    Appearance appearance;
    bool isEnabled = true;
};

// A switch: a 48 x 28 track with radius 16 and a knob of 24 shifted 10 to the right when
// on, 10 to the left when off. A click writes the flipped value through the binding.
Node seToggle(BoolBinding isOn, const SEToggleConfiguration& configuration);

struct TextConfiguration {
    Typography::Style typographyStyle = Typography::Style::t2CondensedRegular;
    StatefulColor color;
    bool isMultiline = false;
    HorizontalAlignment alignment = HorizontalAlignment::leading;
    HorizontalAlignment multilineTextAlignment = HorizontalAlignment::leading;
};

// A text in the configuration's font and enabled colour; a colour the caller chose by
// state (`presetColor`) wins. Multi-line texts wrap in a full-width frame aligned by the
// configuration; single-line texts stay on one line, ellipsized.
Node configuredText(std::string text, const TextConfiguration& configuration,
                    std::optional<ColorRef> presetColor = std::nullopt);

// What a click on `node` does: a button runs its action, a switch writes its flipped
// value; nothing while disabled or for other nodes. True when something ran.
bool click(const Node& node);

}  // namespace tessiva::designsystem
