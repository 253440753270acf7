#pragma once

#include <functional>
#include <optional>
#include <string>

#include "extension/designsystem/Controls.h"

namespace tessiva::designsystem {

// The general button: optional icon and text, a loading look, a label coloured by hover.
struct BKButtonConfiguration {
    struct Content {
        std::optional<std::string> text;
        std::optional<ImageRef> leftIcon;
    };
    struct Appearance {
        std::optional<double> height;
        EdgeInsets paddings;
        bool autoExpanded = false;
        Font font;
        StatefulColor fontColor;
    };
    struct State {
        bool isEnabled = true;
        bool isLoading = false;
    };
    Content content;
    Appearance appearance;
    SEButtonConfiguration::Appearance buttonAppearance;
    State state;

    // A clear icon button tinted with the product icon colours (the header's).
    static BKButtonConfiguration iconButton(ImageRef icon, double height, double cornerRadius, EdgeInsets paddings,
                                            bool isEnabled);
    // The main filled text button, spread over the whole width.
    static BKButtonConfiguration mainButton(std::string text, double height, double cornerRadius, EdgeInsets paddings,
                                            bool isEnabled, bool isLoading);
};

Node bkButton(const BKButtonConfiguration& configuration, std::function<void()> action);

// The popup's top bar: logo, then the busy indicator and the pause and settings buttons.
struct HeaderView {
    bool isBusy = false;
    bool isPauseButtonAvailable = false;
    bool isSettingsButtonAvailable = false;
    std::function<void()> pauseAction;
    std::function<void()> settingsAction;

    Node body() const;
};

}  // namespace tessiva::designsystem
