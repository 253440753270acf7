#include "extension/designsystem/DomainView.h"

#include "extension/designsystem/PopupCells.h"

namespace tessiva::designsystem {

namespace {

TextConfiguration text(Typography::Style style, const StatefulColor& color, bool multiline,
                       HorizontalAlignment alignment, HorizontalAlignment lines) {
    return {style, color, multiline, alignment, lines};
}

TextConfiguration descriptionLines() {
    return text(Typography::Style::t2CondensedRegular, StatefulColor::descriptionText(), true,
                HorizontalAlignment::leading, HorizontalAlignment::leading);
}

PopupCellConfiguration actionRow(const std::string& title, ImageRef icon, const StatefulColor& iconColor,
                                 bool enabled) {
    PopupCellConfiguration row;
    row.content = {title, {}, icon, std::nullopt};
    row.appearance.titleConfiguration = text(Typography::Style::t2CondensedRegular, StatefulColor::mainText(), false,
                                             HorizontalAlignment::leading, HorizontalAlignment::leading);
    row.appearance.subtitleConfiguration = descriptionLines();
    row.appearance.leftIconColor = iconColor;
    row.appearance.paddings = {8, 16, 8, 16};
    row.isEnabled = enabled;
    return row;
}

Node gap() {
    Node node = spacer(8);
    Frame frame;
    frame.height = 8;
    node.frame = frame;
    return node;
}

}  // namespace

std::vector<std::string> DomainView::subtitleLines() const {
    if (!isProtectionEnabled.value) {
        if (configuration.hint) return {*configuration.hint};
        return {};
    }
    std::vector<std::string> lines;
    if (configuration.adsBlockedText) lines.push_back(*configuration.adsBlockedText);
    if (configuration.trackersBlockedText) lines.push_back(*configuration.trackersBlockedText);
    return lines;
}

Node DomainView::body() const {
    const bool enabled = !configuration.state.isDisabled;

    PopupCellConfiguration site;
    site.content = {configuration.domain, subtitleLines(), images::webBrowsingSecurity(), std::nullopt};
    site.appearance.titleConfiguration = text(Typography::Style::domain, StatefulColor::mainText(), false,
                                              HorizontalAlignment::leading, HorizontalAlignment::center);
    site.appearance.subtitleConfiguration = descriptionLines();
    site.appearance.leftIconColor = StatefulColor::productIcon();
    site.appearance.paddings = EdgeInsets::side(16);
    site.isEnabled = enabled;

    std::vector<Node> rows;
    rows.push_back(popupToggleCell(isProtectionEnabled, site));
    rows.push_back(divider(ColorRef::of(palette::TokenId::strokeInputsInactiveInputStrokeDefault)));
    rows.push_back(gap());
    rows.push_back(popupCellButton(actionRow(configuration.blockElementConfiguration.title, images::target(),
                                             StatefulColor::errorIcon(), enabled),
                                   configuration.blockElementConfiguration.action));
    if (const auto& report = configuration.reportAnIssueConfiguration) {
        rows.push_back(popupCellButton(
            actionRow(report->title, images::dislike(), StatefulColor::productTertiaryIcon(), enabled), report->action));
    }
    if (configuration.state.hasAttention) {
        PopupCellConfiguration attention =
            actionRow(configuration.attentionConfiguration.title, images::attention(), StatefulColor::attentionIcon(),
                      true);
        attention.content.rightIcon = images::arrowRight();
        attention.appearance.titleConfiguration = text(Typography::Style::t2CondensedRegular,
                                                       StatefulColor::attentionLink(), true,
                                                       HorizontalAlignment::leading, HorizontalAlignment::leading);
        attention.appearance.rightIconColor = StatefulColor::grayIcon();
        rows.push_back(popupCellButton(attention, configuration.attentionConfiguration.action));
    }
    rows.push_back(gap());
    return vstack(std::move(rows), 0);
}

}  // namespace tessiva::designsystem
