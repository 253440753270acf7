#pragma once

#include <optional>
#include <string>
#include <vector>

#include "extension/designsystem/Controls.h"

namespace tessiva::designsystem {

struct PopupCellConfiguration {
    struct Content {
        std::string title;
        std::vector<std::string> subtitleLines;
        ImageRef leftIcon;
        std::optional<ImageRef> rightIcon;
    };
    struct Appearance {
        TextConfiguration titleConfiguration;
        std::optional<TextConfiguration> subtitleConfiguration;
        StatefulColor leftIconColor;
        std::optional<StatefulColor> rightIconColor;
        std::optional<StatefulColor> backgroundColor;
        EdgeInsets paddings;
    };
    Content content;
    Appearance appearance;
    bool isEnabled = true;
};

// A passive row: left icon, title, optional right icon, optional subtitle lines.
Node popupCell(bool titleAccessibilityHidden, const PopupCellConfiguration& configuration);
// The row inside a button that runs `action`.
Node popupCellButton(const PopupCellConfiguration& configuration, std::function<void()> action);
// The row with a switch, all inside one button: a click anywhere flips the binding.
Node popupToggleCell(BoolBinding isOn, const PopupCellConfiguration& configuration);

}  // namespace tessiva::designsystem
