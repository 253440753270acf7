/*
 * Builds the popup's rows in three forms that share one layout. popupCell arranges icons, title
 * and subtitle lines; popupCellButton puts that row inside a button, and popupToggleCell sets it
 * beside a switch and wraps both in a single button. The enabled flag of the configuration travels
 * with the row, so the colours of icons and title match whether the button reacts.
 */
#include "extension/designsystem/PopupCells.h"

namespace tessiva::designsystem {

namespace {

constexpr double kCellSpacing = 2;
constexpr double kTitleRowSpacing = 16;
constexpr double kIconTitleSpacing = 12;
// Puts the subtitle under the title when the left icon is 24 wide: 24 plus the icon-title spacing
// of 12 makes 36. Change the two constants together.
constexpr double kSubtitleIndent = 36;
constexpr double kToggleRowSpacing = 12;

// The other two flags stay false, so icon and title colours here depend on enabled alone.
Interaction cellState(bool enabled) { return {enabled, false, false}; }

Node tintedIcon(ImageRef image, const StatefulColor& colors, bool enabled) {
    Node icon = imageNode(image);
    icon.foreground = resolveColor(ColorRule::cellContent, colors, cellState(enabled));
    icon.accessibilityHidden = true;
    return icon;
}

// Puts a newline between lines but not at the end: two lines a and b give "a\nb", and an empty
// list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += lines[i];
    }
    return joined;
}

}  // namespace

Node popupCell(bool titleAccessibilityHidden, const PopupCellConfiguration& configuration) {
    const auto& content = configuration.content;
    const auto& appearance = configuration.appearance;
    const bool enabled = configuration.isEnabled;

    Node leftIcon = tintedIcon(content.leftIcon, appearance.leftIconColor, enabled);
    Frame iconFrame;
    // Filling the row's height with top alignment keeps the icon level with the first line when
    // the title takes several.
    iconFrame.maxHeightInfinite = true;
    iconFrame.vertical = VerticalAlignment::top;
    leftIcon.frame = iconFrame;

    Node title = configuredText(
        content.title, appearance.titleConfiguration,
        resolveColor(ColorRule::cellContent, appearance.titleConfiguration.color, cellState(enabled)));
    // The subtitle is offered to assistive tools as the title's hint, which is why the subtitle
    // nodes below are hidden from them. The hint is set even when no subtitle configuration is
    // given and the lines are not drawn.
    title.accessibilityHint = joinLines(content.subtitleLines);
    title.accessibilityHidden = titleAccessibilityHidden;

    Node iconAndTitle = hstack({std::move(leftIcon), std::move(title)}, kIconTitleSpacing);
    Frame fullWidth;
    fullWidth.maxWidthInfinite = true;
    fullWidth.horizontal = HorizontalAlignment::leading;
    iconAndTitle.frame = fullWidth;

    std::vector<Node> titleRow;
    titleRow.push_back(std::move(iconAndTitle));
    titleRow.push_back(spacer());
    // The icon needs its colour set as well; if either is absent the row ends with the spacer.
    if (content.rightIcon && appearance.rightIconColor) {
        titleRow.push_back(tintedIcon(*content.rightIcon, *appearance.rightIconColor, enabled));
    }

    std::vector<Node> rows;
    rows.push_back(hstack(std::move(titleRow), kTitleRowSpacing, VerticalAlignment::top));
    if (!content.subtitleLines.empty() && appearance.subtitleConfiguration) {
        std::vector<Node> lines;
        for (const auto& line : content.subtitleLines) {
            Node text = configuredText(line, *appearance.subtitleConfiguration);
            text.accessibilityHidden = true;
            lines.push_back(std::move(text));
        }
        Node block = vstack(std::move(lines), kCellSpacing, HorizontalAlignment::leading);
        block.padding.leading = kSubtitleIndent;
        rows.push_back(std::move(block));
    }
    Node cell = vstack(std::move(rows), kCellSpacing);
    cell.padding = appearance.paddings;
    return cell;
}

Node popupCellButton(const PopupCellConfiguration& configuration, std::function<void()> action) {
    SEButtonConfiguration button;
    button.appearance.cornerRadius = 0;
    button.appearance.backgroundColor =
        configuration.appearance.backgroundColor.value_or(StatefulColor::defaultCellBackground());
    button.isEnabled = configuration.isEnabled;
    return seButton(popupCell(false, configuration), button, std::move(action));
}

Node popupToggleCell(BoolBinding isOn, const PopupCellConfiguration& configuration) {
    // Works on a copy so the inner cell can lose its right icon, whose place the switch takes, and
    // its paddings. The paddings go on the outer row instead; left on both, they would be applied
    // twice.
    PopupCellConfiguration inner = configuration;
    inner.content.rightIcon.reset();
    inner.appearance.paddings = EdgeInsets{};

    SEToggleConfiguration toggle;
    toggle.appearance = {StatefulColor::switchOn(), StatefulColor::switchOff(), StatefulColor::switchKnob()};
    toggle.isEnabled = configuration.isEnabled;

    // The whole row is one button: the switch itself takes neither clicks nor hover.
    auto flip = [binding = isOn] {
        // The closure holds its own copy of the binding and passes on the opposite of its value,
        // so false leads to set(true). Without a setter a click does nothing.
        if (binding.set) binding.set(!binding.value);
    };
    Node row = hstack({popupCell(false, inner), seToggle(isOn, toggle)}, kToggleRowSpacing, VerticalAlignment::top);
    row.padding = configuration.appearance.paddings;
    row.hitTestingDisabled = true;

    SEButtonConfiguration button;
    button.appearance.backgroundColor = StatefulColor::defaultCellBackground();
    button.isEnabled = configuration.isEnabled;
    Node node = seButton(std::move(row), button, std::move(flip));
    // The button node carries the title as its hint, while the title node inside carries the
    // subtitle lines.
    node.accessibilityHint = configuration.content.title;
    return node;
}

}  // namespace tessiva::designsystem
