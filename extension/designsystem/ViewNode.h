#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "extension/designsystem/ColorRules.h"
#include "extension/designsystem/Geometry.h"
#include "extension/designsystem/Images.h"
#include "extension/designsystem/Typography.h"

namespace tessiva::designsystem {

enum class NodeKind { vstack, hstack, spacer, divider, text, image, button, toggle, progress };

// A button's look: its background by state and, for text buttons, its label's colour by
// state (icons and text of the label take it).
struct ButtonStyle {
    std::optional<double> height;
    double cornerRadius = 0;
    StatefulColor background;
    std::optional<StatefulColor> labelColor;
    friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

struct ButtonData {
    ButtonStyle style;
    bool enabled = true;
    std::function<void()> action;
};

struct ToggleStyle {
    StatefulColor on;
    StatefulColor off;
    StatefulColor knob;
    friend bool operator==(const ToggleStyle&, const ToggleStyle&) = default;
};

// A switch: a rounded track and a knob shifted right when on, left when off.
struct ToggleData {
    bool isOn = false;
    // The binding's setter: the switch writes the flipped value here.
    std::function<void(bool)> write;
    ToggleStyle style;
    bool enabled = true;
    Size trackSize{48, 28};
    double cornerRadius = 16;
    double knobDiameter = 24;
    double knobOffset = 0;
};

struct TextData {
    std::string text;
    Font font;
    bool multiline = false;
    HorizontalAlignment lineAlignment = HorizontalAlignment::leading;
};

// One value of the view tree: a primitive with its modifiers. Colours are tokens; the
// renderer resolves them for the current appearance.
struct Node {
    NodeKind kind = NodeKind::vstack;
    std::vector<Node> children;

    // Stacks: spacing and how children line up across the stack's axis.
    double spacing = 0;
    HorizontalAlignment horizontalAlignment = HorizontalAlignment::center;
    VerticalAlignment verticalAlignment = VerticalAlignment::center;
    // Spacers: the least length along the stack's axis.
    double minLength = 0;

    std::optional<TextData> text;
    std::optional<ImageRef> image;
    std::optional<ButtonData> button;
    std::optional<ToggleData> toggle;

    // Modifiers.
    std::optional<ColorRef> foreground;
    std::optional<ColorRef> background;
    EdgeInsets padding;
    std::optional<Frame> frame;
    double cornerRadius = 0;
    double offsetX = 0;
    bool hitTestingDisabled = false;
    bool disabled = false;
    std::optional<std::string> accessibilityHint;
    bool accessibilityHidden = false;
};

Node vstack(std::vector<Node> children, double spacing, HorizontalAlignment alignment = HorizontalAlignment::center);
Node hstack(std::vector<Node> children, double spacing, VerticalAlignment alignment = VerticalAlignment::center);
Node spacer(double minLength = 0);
Node divider(ColorRef color);
Node textNode(std::string text, Font font);
Node imageNode(ImageRef image);
Node progressNode();

// Whole-tree queries, for tests and the renderer.
// Every node in depth-first order, the root first.
std::vector<const Node*> flatten(const Node& root);
// The texts of every text node, in order.
std::vector<std::string> texts(const Node& root);
// The first node that satisfies `match`, depth first.
const Node* findNode(const Node& root, const std::function<bool(const Node&)>& match);
// The button whose label shows `text` (directly or deeper), or null.
const Node* findButtonWithText(const Node& root, const std::string& text);
// The button whose label shows `asset`, or null.
const Node* findButtonWithImage(const Node& root, std::string_view asset);
// The same tree shape: kinds and child counts everywhere.
bool sameShape(const Node& a, const Node& b);

}  // namespace tessiva::designsystem
