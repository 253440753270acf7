/*
 * Lays out a message screen as one column: image, centred title and text, then the main button.
 * The state selects which of three contents supplies the words, while the image and the action are
 * the same in all of them.
 */
#include "extension/designsystem/InfoView.h"

#include "extension/designsystem/HeaderView.h"
#include "extension/designsystem/LayoutConstants.h"

namespace tessiva::designsystem {

// The reference points into this configuration and must not outlive it. The return after the
// switch serves a state value outside the enumerators, which falls back to the base content.
const InfoView::Content& InfoView::Configuration::currentContent() const {
    switch (state) {
        case State::base: return baseContent;
        case State::loading: return loadingContent;
        case State::error: return errorContent;
    }
    return baseContent;
}

Node InfoView::body() const {
    const Content& content = configuration.currentContent();
    const auto centred = [](Typography::Style style, const StatefulColor& color) {
        return TextConfiguration{style, color, true, HorizontalAlignment::center, HorizontalAlignment::center};
    };
    Node texts = vstack({configuredText(content.title, centred(Typography::Style::h4, StatefulColor::mainText())),
                         configuredText(content.text, centred(Typography::Style::t2CondensedRegular,
                                                              StatefulColor::descriptionText()))},
                        8);
    texts.padding = {24, 16, 8, 16};

    // While loading, the button is disabled through isEnabled. isLoading stays false, so bkButton
    // builds its ordinary label and the change of wording comes from loadingContent.
    Node button = bkButton(BKButtonConfiguration::mainButton(content.buttonText, 56, 8, EdgeInsets::side(16),
                                                             configuration.state != Configuration::State::loading,
                                                             false),
                           configuration.action);
    // The button sits in a frame of its own so its insets stay outside its background.
    Node inset = vstack({std::move(button)}, 0);
    inset.padding = EdgeInsets::side(16);
    Frame frame;
    frame.maxWidthInfinite = true;
    inset.frame = frame;

    Node body = vstack({imageNode(configuration.image), std::move(texts), std::move(inset)}, kDefaultStackSpacing);
    // Only the bottom inset is changed; the others keep the value vstack gave them.
    body.padding.bottom = 8;
    return body;
}

}  // namespace tessiva::designsystem
