#include "extension/designsystem/Controls.h"

namespace tessiva::designsystem {

Node seButton(Node content, const SEButtonConfiguration& configuration, std::function<void()> action,
              std::optional<StatefulColor> labelColor) {
    Node node;
    node.kind = NodeKind::button;
    node.children.push_back(std::move(content));
    node.button = ButtonData{ButtonStyle{configuration.appearance.height, configuration.appearance.cornerRadius,
                                         configuration.appearance.backgroundColor, std::move(labelColor)},
                             configuration.isEnabled, std::move(action)};
    Frame frame;
    frame.maxWidthInfinite = false;
    frame.height = configuration.appearance.height;
    node.frame = frame;
    node.cornerRadius = configuration.appearance.cornerRadius;
    node.disabled = !configuration.isEnabled;
    return node;
}

Node seToggle(BoolBinding isOn, const SEToggleConfiguration& configuration) {
    Node node;
    node.kind = NodeKind::toggle;
    ToggleData toggle;
    toggle.isOn = isOn.value;
    toggle.write = std::move(isOn.set);
    toggle.style = ToggleStyle{configuration.appearance.onColor, configuration.appearance.offColor,
                               configuration.appearance.circleColor};
    toggle.enabled = configuration.isEnabled;
    toggle.knobDiameter = toggle.trackSize.height - 2 * 2;
    toggle.knobOffset = isOn.value ? 10 : -10;
    node.toggle = std::move(toggle);
    node.frame = Frame::sized(Size{48, 28});
    node.disabled = !configuration.isEnabled;
    return node;
}

Node configuredText(std::string text, const TextConfiguration& configuration, std::optional<ColorRef> presetColor) {
    Node node = textNode(std::move(text), Font::of(configuration.typographyStyle));
    node.foreground = presetColor.value_or(configuration.color.enabledColor);
    if (configuration.isMultiline) {
        node.text->multiline = true;
        node.text->lineAlignment = configuration.multilineTextAlignment;
        Frame frame;
        frame.maxWidthInfinite = true;
        frame.horizontal = configuration.alignment;
        node.frame = frame;
    }
    return node;
}

bool click(const Node& node) {
    if (node.button) {
        if (!node.button->enabled || !node.button->action) return false;
        node.button->action();
        return true;
    }
    if (node.toggle) {
        if (!node.toggle->enabled || !node.toggle->write) return false;
        node.toggle->write(!node.toggle->isOn);
        return true;
    }
    return false;
}

}  // namespace tessiva::designsystem
