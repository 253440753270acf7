/*
 * Builds the popup's node tree from a plain copy of the view state. popupView puts the header
 * above one content node: the site panel for the domain layout, an information panel for the
 * others. Taps travel the other way, through the callbacks of PopupViewActions into the view
 * state's send. Building changes neither inputs nor view state, so a new state becomes visible
 * only when the tree is built again.
 */
#include "extension/popup/views/PopupView.h"

#include "extension/designsystem/DomainView.h"
#include "extension/designsystem/HeaderView.h"
#include "extension/designsystem/InfoView.h"
#include "extension/designsystem/LayoutConstants.h"
#include "extension/popup/strings/PopupStrings.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "extension/popup/views/CounterText.h"

namespace tessiva::extension {

namespace ds = designsystem;
namespace text = localized::base;

// Leaves `locale` empty, so counters built from these inputs use ICU's default locale.
PopupViewInputs PopupViewInputs::from(const PopupViewState& viewState) {
    PopupViewInputs inputs;
    inputs.popupLayout = viewState.popupLayout();
    inputs.popupState = viewState.popupState();
    inputs.isOnboardingCompleted = viewState.isOnboardingCompleted();
    inputs.domain = viewState.domain();
    inputs.isSystemPage = viewState.isSystemPage();
    inputs.hasHealthCheckAttention = viewState.hasHealthCheckAttention();
    inputs.isProtectionEnabledForUrl = viewState.isProtectionEnabledForUrl();
    inputs.adsBlocked = viewState.adsBlocked();
    inputs.trackersBlocked = viewState.trackersBlocked();
    inputs.canReportIssue = viewState.canReportIssue();
    return inputs;
}

PopupViewActions PopupViewActions::over(std::shared_ptr<PopupViewState> viewState) {
    // The callbacks hold the view state weakly, so a tree that outlives the popup does not keep it
    // alive.
    std::weak_ptr<PopupViewState> weak = viewState;
    PopupViewActions actions;
    actions.send = [weak](Store::Action action) {
        // Once the view state is gone, the action is dropped.
        if (auto state = weak.lock()) state->send(std::move(action));
    };
    actions.isUpdatingFromStore = [weak] {
        auto state = weak.lock();
        // A view state that is gone counts as updating, so a late write of the switch is dropped
        // as well.
        return !state || state->isUpdatingFromStore();
    };
    return actions;
}

namespace {

// Binds an action to a tap while the tree is being built. The closure has its own copy of `send`,
// so `actions` need not outlive the call, and it passes on a copy of the action, so the same
// button can be tapped repeatedly. With an empty `send` the tap does nothing.
std::function<void()> sending(const PopupViewActions& actions, Store::Action action) {
    return [send = actions.send, action = std::move(action)] {
        if (send) send(action);
    };
}

ds::InfoView::Configuration::State infoState(InfoViewState state) {
    switch (state) {
        case InfoViewState::base: return ds::InfoView::Configuration::State::base;
        case InfoViewState::loading: return ds::InfoView::Configuration::State::loading;
        case InfoViewState::error: return ds::InfoView::Configuration::State::error;
    }
    // Reached only by a value outside the enumeration, as each named state returns above.
    return ds::InfoView::Configuration::State::base;
}

// Fills the texts and image for all three states of a panel. The current state and the button's
// action are left for popupView to set.
ds::InfoView::Configuration infoPanel(PopupLayout layout) {
    using Content = ds::InfoView::Content;
    ds::InfoView::Configuration panel;
    // While busy, a panel keeps its title and text and changes only the button: the panel for an
    // app that is not running goes from the "launch" title to the "launching" one.
    const auto loadingOf = [](const Content& base, const std::string& button) {
        return Content{base.title, base.text, button};
    };
    switch (layout) {
        case PopupLayout::brakvelNotLaunched:
            panel.image = ds::images::thinkingPondo();
            panel.baseContent = {text::info_title_main_app_not_running(), text::info_base_common_subtitle(),
                                 text::info_button_title_launch()};
            panel.loadingContent = loadingOf(panel.baseContent, text::info_button_title_launching());
            panel.errorContent = {text::info_title_failed_launch_main_app(), text::info_error_subtitle(),
                                  text::info_common_button_title_try_again()};
            break;
        case PopupLayout::protectionIsDisabled:
            panel.image = ds::images::thinkingPondo();
            panel.baseContent = {text::info_title_protection_disabled(), text::info_base_common_subtitle(),
                                 text::info_button_title_enable()};
            panel.loadingContent = loadingOf(panel.baseContent, text::info_button_title_enabling());
            panel.errorContent = {text::info_title_failed_enable_protection(), text::info_error_subtitle(),
                                  text::info_common_button_title_try_again()};
            break;
        case PopupLayout::somethingWentWrong:
            panel.image = ds::images::thinkingPondo();
            panel.baseContent = {text::info_title_something_went_wrong(), text::info_subtitle_restart_app(),
                                 text::info_button_title_restart()};
            panel.loadingContent = loadingOf(panel.baseContent, text::info_button_title_restarting());
            panel.errorContent = {text::info_title_failed_restart_main_app(), text::info_error_subtitle(),
                                  text::info_common_button_title_try_again()};
            break;
        case PopupLayout::onboardingWasntCompleted:
        // popupView sends the domain layout to sitePanel, so it does not arrive here from there;
        // the label keeps the switch complete.
        case PopupLayout::domain:
            panel.image = ds::images::thumbsUpPondo();
            panel.baseContent = {text::info_title_set_up_ad_blocker(), text::info_subtitle_set_up_ad_blocker(),
                                 text::info_button_title_open_main_app()};
            panel.loadingContent = loadingOf(panel.baseContent, text::info_button_title_opening());
            // The error content equals the one at rest, so a failure to open the app changes no
            // text on this panel.
            panel.errorContent = panel.baseContent;
            break;
    }
    return panel;
}

// Builds the content for a web page or a system page: the protection switch, its texts and the
// rows with their actions.
ds::Node sitePanel(const PopupViewInputs& inputs, const PopupViewActions& actions) {
    ds::BoolBinding binding;
    binding.value = inputs.isProtectionEnabledForUrl;
    // A write sends an action and leaves `binding.value` alone. The switch shows its new position
    // once the store has changed and the tree is rebuilt.
    binding.set = [send = actions.send, isUpdating = actions.isUpdatingFromStore](bool on) {
        // Asked at the moment of the write, not when the tree is built, because the answer is true
        // only while a store state is being applied.
        if (isUpdating && isUpdating()) return;
        if (send) send(Store::action::ProtectionForUrlToggled{on});
    };

    ds::DomainView::Configuration configuration;
    configuration.domain = inputs.domain;
    // A system page gets neither the hint nor the counters; these texts keep their defaults.
    if (!inputs.isSystemPage) {
        configuration.hint = text::item_hint_domain_protection_off();
        // With 1234 ads and "en_US" this gives "Ads blocked: 1,234".
        configuration.adsBlockedText = counterText(text::item_stats_ads_blocked(), inputs.adsBlocked, inputs.locale);
        configuration.trackersBlockedText =
            counterText(text::item_stats_trackers_blocked(), inputs.trackersBlocked, inputs.locale);
    }
    // Filled in regardless of whether there is trouble to report; `state.hasAttention` below
    // carries that.
    configuration.attentionConfiguration = {text::item_attention_title_health_check_trouble(),
                                            sending(actions, Store::action::FixItTapped{})};
    configuration.blockElementConfiguration = {text::item_title_block_element(),
                                               sending(actions, Store::action::BlockElementTapped{})};
    if (inputs.canReportIssue) {
        configuration.reportAnIssueConfiguration =
            ds::DomainView::ButtonConfiguration{text::item_title_report_an_issue(),
                                                sending(actions, Store::action::ReportIssueTapped{})};
    }
    // Either reason is enough: an action in flight, or a page that belongs to the system.
    configuration.state.isDisabled = inputs.popupState == InfoViewState::loading || inputs.isSystemPage;
    configuration.state.hasAttention = inputs.hasHealthCheckAttention;
    return ds::DomainView{std::move(binding), std::move(configuration)}.body();
}

}  // namespace

ds::Node popupView(const PopupViewInputs& inputs, const PopupViewActions& actions) {
    ds::HeaderView header;
    header.isBusy = inputs.popupState == InfoViewState::loading;
    // Pausing is offered only beside the site panel, whereas the settings button depends on
    // onboarding alone.
    header.isPauseButtonAvailable = inputs.popupLayout == PopupLayout::domain;
    header.isSettingsButtonAvailable = inputs.isOnboardingCompleted;
    header.pauseAction = sending(actions, Store::action::PauseTapped{});
    header.settingsAction = sending(actions, Store::action::SettingsTapped{});

    ds::Node content;
    if (inputs.popupLayout == PopupLayout::domain) {
        content = sitePanel(inputs, actions);
    } else {
        ds::InfoView::Configuration panel = infoPanel(inputs.popupLayout);
        // infoPanel has prepared the contents of all states; this picks the one to show.
        panel.state = infoState(inputs.popupState);
        panel.action = sending(actions, Store::action::InfoButtonTapped{});
        content = ds::InfoView{std::move(panel)}.body();
    }

    // The header comes first and the content second; the tests reach them by these positions.
    ds::Node root = ds::vstack({header.body(), std::move(content)}, ds::kDefaultStackSpacing);
    ds::Frame frame;
    frame.width = ds::kPopupWidth;
    root.frame = frame;
    return root;
}

}  // namespace tessiva::extension
