/*
 * Checks the counter texts, the size rule and the node tree of the popup without a real store or
 * view state. Most popup tests start from page(), change the inputs under test, build a tree with
 * popupView and then read its texts or click its buttons. The clicks end in a Recorder, whose list
 * of actions is compared with the expected one. Expected labels come largely from the same string
 * functions the view uses, so a change of wording there does not break those checks.
 */
#include <gtest/gtest.h>

#include "extension/designsystem/Controls.h"
#include "extension/designsystem/Images.h"
#include "extension/popup/strings/PopupStrings.h"
#include "extension/popup/views/CounterText.h"
#include "extension/popup/views/PopupSizing.h"
#include "extension/popup/views/PopupView.h"

namespace tessiva::extension {
namespace {

namespace ds = designsystem;
namespace text = localized::base;
namespace A = Store::action;

// Stands in for the view state: keeps the actions in the order they were sent and lets a test
// decide whether a store update is under way.
struct Recorder {
    std::vector<Store::Action> sent;
    bool updating = false;

    // Both callbacks capture `this`, so the recorder must stay in place and outlive the trees
    // whose buttons are clicked.
    PopupViewActions actions() {
        PopupViewActions actions;
        actions.send = [this](Store::Action action) { sent.push_back(std::move(action)); };
        // Reads the field at each call, so a test can flip `updating` after the tree has been
        // built.
        actions.isUpdatingFromStore = [this] { return updating; };
        return actions;
    }
};

// The common starting point: an ordinary page, at rest, with protection on, no health trouble and
// the report row offered, the last four from the defaults of PopupViewInputs.
PopupViewInputs page() {
    PopupViewInputs inputs;
    inputs.popupLayout = PopupLayout::domain;
    inputs.isOnboardingCompleted = true;
    inputs.domain = "example.org";
    inputs.adsBlocked = 1234;
    inputs.trackersBlocked = 5;
    // Fixed, so that the expected "1,234" does not depend on the machine's locale.
    inputs.locale = "en_US";
    return inputs;
}

// Matches a whole text, not a part of one: "Ads blocked" alone would not find "Ads blocked:
// 1,234".
bool has(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

TEST(CounterText, GroupedPerLocaleAndBothArguments) {
    struct Row {
        const char* locale;
        int64_t count;
        const char* grouped;
    };
    // The rows cover a comma, a dot, a number too short for a separator and one that needs two.
    for (const Row& row : {Row{"en_US", 1234, "1,234"}, Row{"de_DE", 1234, "1.234"}, Row{"en_US", 7, "7"},
                           Row{"en_US", 1234567, "1,234,567"}}) {
        EXPECT_EQ(groupedDecimal(row.count, row.locale), row.grouped) << row.locale;
        // Uses both arguments and an escaped percent sign in one format. For 1234 in "en_US" the
        // result is "1234|1,234|100%".
        EXPECT_EQ(counterText("%1$lld|%2$@|100%%", row.count, row.locale),
                  std::to_string(row.count) + "|" + row.grouped + "|100%")
            << row.locale;
    }
    // There is no third argument, so "%3$@" is copied character by character while "%2$@" before
    // it is filled.
    EXPECT_EQ(fillCounterFormat("Ads: %2$@ (%3$@)", 3, "3"), "Ads: 3 (%3$@)");
}

TEST(PopupSizing, CeilingUnlessEmptyOrUnchanged) {
    struct Row {
        ds::Size current;
        double width, height;
        std::optional<ds::Size> expected;
    };
    // In order: a height rounded up from 211.2 to 212; the same measurement again, equal to the
    // current size once rounded; a zero width; a negative height; and a width of 319.01 that
    // rounds to the current 320 while the height changes to 400.
    const Row rows[] = {
        {{0, 0}, 320, 211.2, ds::Size{320, 212}},
        {{320, 212}, 320, 211.2, std::nullopt},
        {{320, 212}, 0, 300, std::nullopt},
        {{320, 212}, 320, -1, std::nullopt},
        {{320, 212}, 319.01, 400, ds::Size{320, 400}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(preferredSizeAfterLayout(row.current, row.width, row.height), row.expected)
            << row.width << "x" << row.height;
    }
}

// Walks through the information panels, checking texts, image and button for each listed pair of
// layout and state.
TEST(PopupView, InformationPanels) {
    struct Row {
        PopupLayout layout;
        InfoViewState state;
        std::string image;
        std::vector<std::string> texts;
    };
    const std::string thinking(ds::images::thinkingPondo().asset);
    // The texts stand in the order title, text, button, as the comparison below relies on it. In
    // the loading rows only the third differs from the row at rest; the error rows change all
    // three, except for onboarding, where nothing changes.
    const Row rows[] = {
        {PopupLayout::brakvelNotLaunched, InfoViewState::base, thinking,
         {text::info_title_main_app_not_running(), text::info_base_common_subtitle(), text::info_button_title_launch()}},
        {PopupLayout::brakvelNotLaunched, InfoViewState::loading, thinking,
         {text::info_title_main_app_not_running(), text::info_base_common_subtitle(),
          text::info_button_title_launching()}},
        {PopupLayout::brakvelNotLaunched, InfoViewState::error, thinking,
         {text::info_title_failed_launch_main_app(), text::info_error_subtitle(),
          text::info_common_button_title_try_again()}},
        {PopupLayout::protectionIsDisabled, InfoViewState::base, thinking,
         {text::info_title_protection_disabled(), text::info_base_common_subtitle(), text::info_button_title_enable()}},
        {PopupLayout::protectionIsDisabled, InfoViewState::loading, thinking,
         {text::info_title_protection_disabled(), text::info_base_common_subtitle(),
          text::info_button_title_enabling()}},
        {PopupLayout::protectionIsDisabled, InfoViewState::error, thinking,
         {text::info_title_failed_enable_protection(), text::info_error_subtitle(),
          text::info_common_button_title_try_again()}},
        {PopupLayout::somethingWentWrong, InfoViewState::base, thinking,
         {text::info_title_something_went_wrong(), text::info_subtitle_restart_app(),
          text::info_button_title_restart()}},
        {PopupLayout::somethingWentWrong, InfoViewState::loading, thinking,
         {text::info_title_something_went_wrong(), text::info_subtitle_restart_app(),
          text::info_button_title_restarting()}},
        {PopupLayout::somethingWentWrong, InfoViewState::error, thinking,
         {text::info_title_failed_restart_main_app(), text::info_error_subtitle(),
          text::info_common_button_title_try_again()}},
        {PopupLayout::onboardingWasntCompleted, InfoViewState::base, std::string(ds::images::thumbsUpPondo().asset),
         {text::info_title_set_up_ad_blocker(), text::info_subtitle_set_up_ad_blocker(),
          text::info_button_title_open_main_app()}},
        {PopupLayout::onboardingWasntCompleted, InfoViewState::error, std::string(ds::images::thumbsUpPondo().asset),
         {text::info_title_set_up_ad_blocker(), text::info_subtitle_set_up_ad_blocker(),
          text::info_button_title_open_main_app()}},
    };
    for (const Row& row : rows) {
        // A new recorder for each row, so the count of sent actions starts at zero.
        Recorder recorder;
        PopupViewInputs inputs = page();
        inputs.popupLayout = row.layout;
        inputs.popupState = row.state;
        ds::Node root = popupView(inputs, recorder.actions());
        EXPECT_EQ(root.frame->width, 320);
        // Child 0 is the header, child 1 the panel. `at` throws if the panel is missing.
        const ds::Node& content = root.children.at(1);
        EXPECT_EQ(ds::texts(content), row.texts) << static_cast<int>(row.layout) << "/" << static_cast<int>(row.state);
        EXPECT_EQ(content.children.at(0).image->asset, row.image);
        // The third text is the button's label, so this also ties the label to something
        // clickable.
        const ds::Node* button = ds::findButtonWithText(content, row.texts[2]);
        // Asserted rather than expected, because the next step dereferences the pointer.
        ASSERT_NE(button, nullptr);
        ds::click(*button);
        // A loading panel still has its button, but a click on it must send nothing.
        const size_t expected = row.state == InfoViewState::loading ? 0 : 1;
        // Stops the test on a wrong count, so that `sent[0]` below is read only when it exists.
        ASSERT_EQ(recorder.sent.size(), expected);
        if (expected) {
            EXPECT_EQ(recorder.sent[0], Store::Action{A::InfoButtonTapped{}});
        }
        // No pause button outside the site panel.
        EXPECT_EQ(ds::findButtonWithImage(root, ds::images::pause().asset), nullptr);
    }
}

// Checks which header buttons exist and what they send, apart from the content below them.
TEST(PopupView, HeaderFlags) {
    struct Row {
        PopupLayout layout;
        InfoViewState state;
        bool onboarded;
        bool pause, settings, busy;
    };
    // The pause button follows the layout, the settings button follows onboarding and the progress
    // node follows the loading state. The second row shows that loading leaves both buttons in
    // place.
    const Row rows[] = {
        {PopupLayout::domain, InfoViewState::base, true, true, true, false},
        {PopupLayout::domain, InfoViewState::loading, true, true, true, true},
        {PopupLayout::protectionIsDisabled, InfoViewState::base, true, false, true, false},
        {PopupLayout::onboardingWasntCompleted, InfoViewState::base, false, false, false, false},
        {PopupLayout::brakvelNotLaunched, InfoViewState::loading, false, false, false, true},
    };
    for (const Row& row : rows) {
        Recorder recorder;
        PopupViewInputs inputs = page();
        inputs.popupLayout = row.layout;
        inputs.popupState = row.state;
        inputs.isOnboardingCompleted = row.onboarded;
        ds::Node root = popupView(inputs, recorder.actions());
        const ds::Node& header = root.children.at(0);
        const ds::Node* pause = ds::findButtonWithImage(header, ds::images::pause().asset);
        const ds::Node* settings = ds::findButtonWithImage(header, ds::images::settings().asset);
        EXPECT_EQ(pause != nullptr, row.pause);
        EXPECT_EQ(settings != nullptr, row.settings);
        EXPECT_EQ(ds::findNode(header, [](const ds::Node& n) { return n.kind == ds::NodeKind::progress; }) != nullptr,
                  row.busy);
        // A button that is absent has already been compared with the row above, so it is just
        // skipped here.
        if (pause) ds::click(*pause);
        if (settings) ds::click(*settings);
        // While the header is busy its buttons are present but inactive, so the expected list
        // stays empty. Otherwise pause comes before settings, in the order of the clicks.
        std::vector<Store::Action> expected;
        if (!row.busy && row.pause) expected.push_back(A::PauseTapped{});
        if (!row.busy && row.settings) expected.push_back(A::SettingsTapped{});
        EXPECT_EQ(recorder.sent, expected);
    }
}

// Checks the texts of an ordinary page and the action behind each of its rows.
TEST(PopupView, SitePanel) {
    Recorder recorder;
    PopupViewInputs inputs = page();
    // Needed for the attention row that is clicked below.
    inputs.hasHealthCheckAttention = true;
    ds::Node root = popupView(inputs, recorder.actions());
    const auto shown = ds::texts(root);
    EXPECT_TRUE(has(shown, "example.org"));
    EXPECT_TRUE(has(shown, "Ads blocked: 1,234"));
    EXPECT_TRUE(has(shown, "Trackers blocked: 5"));
    // The order of the titles decides the order of the recorded actions. The domain comes last: it
    // is the label of the protection switch.
    for (const std::string& title : {text::item_title_block_element(), text::item_title_report_an_issue(),
                                     text::item_attention_title_health_check_trouble(), std::string("example.org")}) {
        // The result is dereferenced directly, so each title has to belong to a button in the
        // tree.
        ds::click(*ds::findButtonWithText(root, title));
    }
    // The switch starts on, so clicking it asks for `false`.
    EXPECT_EQ(recorder.sent, (std::vector<Store::Action>{A::BlockElementTapped{}, A::ReportIssueTapped{},
                                                         A::FixItTapped{}, A::ProtectionForUrlToggled{false}}));

    // Off: the hint instead of the counters.
    inputs.isProtectionEnabledForUrl = false;
    // The first tree was built from a copy of the old inputs, so the change needs a new one.
    const auto off = ds::texts(popupView(inputs, recorder.actions()));
    EXPECT_TRUE(has(off, text::item_hint_domain_protection_off()));
    EXPECT_FALSE(has(off, "Ads blocked: 1,234"));
}

// A report needs an address to go to: without one the row would only fail.
TEST(PopupView, WithoutAReportsAddressNoReportRowIsOffered) {
    Recorder recorder;
    PopupViewInputs inputs = page();
    inputs.canReportIssue = false;
    ds::Node root = popupView(inputs, recorder.actions());
    EXPECT_FALSE(has(ds::texts(root), text::item_title_report_an_issue()));
    // Only the report row goes; the row beside it must remain.
    EXPECT_NE(ds::findButtonWithText(root, text::item_title_block_element()), nullptr);
}

// Checks that either a system page or a running action disables the switch and the block row,
// while the attention row stays usable.
TEST(PopupView, SystemPageAndLoadingDisableTheSitePanel) {
    struct Row {
        bool systemPage;
        InfoViewState state;
        bool disabled;
    };
    // An error does not disable by itself: the second row is disabled because of the system page.
    // The last row is the counterexample, with neither reason present.
    for (const Row& row : {Row{true, InfoViewState::base, true}, Row{true, InfoViewState::error, true},
                           Row{false, InfoViewState::loading, true}, Row{false, InfoViewState::base, false}}) {
        Recorder recorder;
        PopupViewInputs inputs = page();
        inputs.isSystemPage = row.systemPage;
        inputs.popupState = row.state;
        inputs.hasHealthCheckAttention = true;
        // Tries both positions of the switch, since hint and counters take turns by it.
        for (bool on : {true, false}) {
            inputs.isProtectionEnabledForUrl = on;
            ds::Node root = popupView(inputs, recorder.actions());
            const auto shown = ds::texts(root);
            // The hint belongs to a normal page with protection off, the counters to one with
            // protection on. A system page shows neither, whatever the switch says.
            EXPECT_EQ(has(shown, text::item_hint_domain_protection_off()), !row.systemPage && !on);
            EXPECT_EQ(has(shown, "Ads blocked: 1,234"), !row.systemPage && on);
            EXPECT_EQ(ds::findButtonWithText(root, "example.org")->disabled, row.disabled);
            EXPECT_EQ(ds::findButtonWithText(root, text::item_title_block_element())->disabled, row.disabled);
            // Health trouble concerns more than the current page, so its button must answer even
            // when the rest is disabled.
            EXPECT_FALSE(ds::findButtonWithText(root, text::item_attention_title_health_check_trouble())->disabled);
        }
    }
}

// Checks the guard in the switch's binding, which tells a user's toggle from a write caused by a
// store update.
TEST(PopupView, SwitchWritesDroppedWhileUpdatingFromStore) {
    Recorder recorder;
    ds::Node root = popupView(page(), recorder.actions());
    const ds::Node* row = ds::findButtonWithText(root, "example.org");
    // Set after the tree is built: the binding has to ask again at the click.
    recorder.updating = true;
    ds::click(*row);
    EXPECT_TRUE(recorder.sent.empty());
    recorder.updating = false;
    ds::click(*row);
    ds::click(*row);  // no repeat suppression: the switch only moves with the store
    // Both clicks ask for `false`, because the tree still holds the value it was built with,
    // `true`. The click made during the update has left no trace.
    EXPECT_EQ(recorder.sent,
              (std::vector<Store::Action>{A::ProtectionForUrlToggled{false}, A::ProtectionForUrlToggled{false}}));
}

}  // namespace
}  // namespace tessiva::extension
