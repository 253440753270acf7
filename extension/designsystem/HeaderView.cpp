/*
 * Builds the header bar and the general button as trees of nodes. A factory fills a
 * BKButtonConfiguration, bkButton turns it into a label stack, and seButton wraps that stack with
 * the background, the active flag and the action. HeaderView::body uses the same path for its
 * pause and settings buttons. Nothing is kept between calls, so a changed flag shows only in a
 * newly built tree.
 */
#include "extension/designsystem/HeaderView.h"

#include "extension/designsystem/LayoutConstants.h"

namespace tessiva::designsystem {

namespace {

constexpr double kIconSide = 24;
constexpr double kIconTextGap = 8;

}  // namespace

BKButtonConfiguration BKButtonConfiguration::iconButton(ImageRef icon, double height, double cornerRadius,
                                                        EdgeInsets paddings, bool isEnabled) {
    // Height 24, as the header passes it, goes both to the label's frame and to the button's own
    // appearance.
    BKButtonConfiguration configuration;
    configuration.content = {std::nullopt, icon};
    configuration.appearance = {height, paddings, false, Font::system(12, 400), StatefulColor::productIcon()};
    configuration.buttonAppearance = {height, cornerRadius, StatefulColor::allClear()};
    configuration.state = {isEnabled, false};
    return configuration;
}

BKButtonConfiguration BKButtonConfiguration::mainButton(std::string text, double height, double cornerRadius,
                                                        EdgeInsets paddings, bool isEnabled, bool isLoading) {
    BKButtonConfiguration configuration;
    configuration.content = {std::move(text), std::nullopt};
    configuration.appearance = {height, paddings, true, Font::system(16, 400), StatefulColor::mainButtonText()};
    // The button gets no height of its own here; the height sits on the label's frame, which
    // bkButton also stretches to the full width.
    configuration.buttonAppearance = {std::nullopt, cornerRadius, StatefulColor::mainButtonBackground()};
    configuration.state = {isEnabled, isLoading};
    return configuration;
}

Node bkButton(const BKButtonConfiguration& configuration, std::function<void()> action) {
    // Loading switches the button off even when isEnabled is true, so both flags must agree before
    // it counts as active.
    const bool active = configuration.state.isEnabled && !configuration.state.isLoading;
    const auto& content = configuration.content;
    const auto& appearance = configuration.appearance;

    std::vector<Node> label;
    // This spacer and its twin after the content share the free width, which keeps the content
    // centred in a stretched button.
    if (appearance.autoExpanded) label.push_back(spacer());
    if (configuration.state.isLoading) {
        std::vector<Node> loading;
        if (content.text) loading.push_back(textNode(*content.text, appearance.font));
        label.push_back(hstack(std::move(loading), kDefaultStackSpacing));
    } else {
        if (content.leftIcon) {
            Node icon = imageNode(*content.leftIcon);
            icon.frame = Frame::sized(Size::square(kIconSide));
            label.push_back(std::move(icon));
            // The gap is added only between an icon and a text; an icon alone must not carry an
            // empty strip beside it.
            if (content.text) {
                Node gap = spacer();
                Frame frame;
                frame.width = kIconTextGap;
                gap.frame = frame;
                label.push_back(std::move(gap));
            }
        }
        if (content.text) label.push_back(textNode(*content.text, appearance.font));
    }
    if (appearance.autoExpanded) label.push_back(spacer());

    Node labelStack = hstack(std::move(label), kDefaultStackSpacing);
    labelStack.padding = appearance.paddings;
    if (appearance.height) {
        Frame frame;
        frame.height = appearance.height;
        labelStack.frame = frame;
    }
    if (appearance.autoExpanded) {
        // Starting from the existing frame keeps the height set above: with height 56 the result
        // is 56 high and full width, while a fresh Frame would drop the 56.
        Frame frame = labelStack.frame.value_or(Frame{});
        frame.maxWidthInfinite = true;
        labelStack.frame = frame;
    }

    SEButtonConfiguration button{configuration.buttonAppearance, active};
    return seButton(std::move(labelStack), button, std::move(action), appearance.fontColor);
}

Node HeaderView::body() const {
    std::vector<Node> items;
    items.push_back(imageNode(images::logo()));
    items.push_back(spacer(8));
    // Being busy adds the indicator and disables the buttons through !isBusy, but does not remove
    // them; the two availability flags alone decide whether they are present.
    if (isBusy) {
        Node progress = progressNode();
        progress.frame = Frame::sized(Size::square(kSmallProgressSide));
        items.push_back(std::move(progress));
    }
    if (isPauseButtonAvailable) {
        items.push_back(
            bkButton(BKButtonConfiguration::iconButton(images::pause(), 24, 0, EdgeInsets::side(0), !isBusy),
                     pauseAction));
    }
    if (isSettingsButtonAvailable) {
        items.push_back(
            bkButton(BKButtonConfiguration::iconButton(images::settings(), 24, 0, EdgeInsets::side(0), !isBusy),
                     settingsAction));
    }
    Node header = hstack(std::move(items), 16);
    // The order is top, leading, bottom, trailing: 24 above and below, 16 at the sides.
    header.padding = {24, 16, 24, 16};
    return header;
}

}  // namespace tessiva::designsystem
