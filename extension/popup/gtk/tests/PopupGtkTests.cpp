/*
 * Drives the popup from store to screen and checks what GTK ends up with. The fixture links a
 * store, a view state and a controller with a real window; a test clicks a widget or sends an
 * action, pumps the loops until the change shows, then reads widgets, colours or recorded effects.
 * Store work runs on `io` and widget work on GTK's main loop, so a result is there only after the
 * right loop has run. The last test does the same without a window and looks at the view tree
 * instead.
 */
#include <gtest/gtest.h>

#include "extension/popup/effects/EffectRunner.h"
#include "extension/popup/gtk/PopupViewController.h"
#include "extension/popup/gtk/tests/GtkTestSupport.h"
#include "extension/popup/strings/PopupStrings.h"
#include "extension/popup/viewstate/PopupViewState.h"
#include "shared/windows/ApplicationShell.h"

namespace tessiva::extension::gtk {
namespace {

using namespace tessiva::extension::testing;
using namespace tessiva::extension::gtk::testing;
namespace ds = designsystem;
namespace E = Store::effect;

const std::string kPage = "https://example.org/page";

// GTK starts once, before any test of this program.
class GtkEnvironment : public ::testing::Environment {
public:
    // A fatal failure here keeps GoogleTest from running the tests at all.
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "the GTK tests need a display"; }
};
// Runs during static initialisation, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto* const gtkEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// The starting state of the tests: application running, onboarding done, protection on, and
// statistics and context for the same page. The tests build on its values, such as the domain
// shown in the site row.
Store::State ready() {
    Store::State s;
    s.mainAppRunning = true;
    s.onboardingStatus = Store::OnboardingStatus::completed;
    s.protectionEnabled = true;
    s.tabStats = TabStats{1234, 5, kPage, 1.0};
    s.tabContext = Store::TabContext{Store::SafariWindowToken{3}, kPage, "example.org", false};
    return s;
}

class PopupGtk : public ::testing::Test {
protected:
    // Builds the chain in order of dependence. The first drain lets work queued by the store and
    // view state run before the controller is made; the wait at the end means a test starts with a
    // mapped window.
    void start(Store::State state, std::shared_ptr<EffectRunning> effects) {
        store = PopupStore::make(std::move(state), std::move(effects), io.get_executor());
        viewState = PopupViewState::make(store, io.get_executor());
        drain(io);
        controller = std::make_unique<PopupViewController>(viewState, styles, "en_US");
        controller->present();
        pumpUntil(io, [&] { return gtk_widget_get_mapped(controller->window()); });
    }

    // The controller goes first, while the view state it was given still works. The view state is
    // null if a test ended before `start`. The last drain runs what is still queued while the
    // fixture's objects exist.
    void TearDown() override {
        controller.reset();
        if (viewState) viewState->stopObserving();
        drain(io);
    }

    GtkWidget* window() { return controller->window(); }

    // Declared first so that it is destroyed last: the store and view state hold its executor.
    asio::io_context io;
    std::shared_ptr<PopupStyles> styles = std::make_shared<PopupStyles>(kAppearanceAqua);
    std::shared_ptr<PopupStore> store;
    std::shared_ptr<PopupViewState> viewState;
    std::unique_ptr<PopupViewController> controller;
};

bool hasClass(GtkWidget* widget, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(widget), name);
}

// Compares two routes to the same colour: the CSS made for a control class, as GTK resolves it on
// a real widget, and the design system's resolver called directly.
TEST_F(PopupGtk, EveryControlClassDrawsTheResolversTokenInEveryState) {
    // Every look the popup uses, from every layout and presentation.
    TreeRenderer renderer(nullptr);
    // One renderer takes all 15 trees (5 layouts by 3 states), and its registry is read after the
    // last. It has no callback for new looks, so the styles are loaded by hand below.
    for (PopupLayout layout : {PopupLayout::domain, PopupLayout::brakvelNotLaunched, PopupLayout::protectionIsDisabled,
                               PopupLayout::somethingWentWrong, PopupLayout::onboardingWasntCompleted}) {
        for (InfoViewState state : {InfoViewState::base, InfoViewState::loading, InfoViewState::error}) {
            PopupViewInputs inputs;
            inputs.popupLayout = layout;
            inputs.popupState = state;
            inputs.isOnboardingCompleted = true;
            inputs.domain = "example.org";
            renderer.render(popupView(inputs, {}));
        }
    }
    const auto& classes = renderer.controlClasses().classes();
    ASSERT_GE(classes.size(), 4u);  // icon, main and row buttons, the switch
    styles->loadControls(classes);
    // Stops here on a CSS error, as the colour checks below would then say nothing useful.
    ASSERT_FALSE(styles->loadError()) << *styles->loadError();

    // An offscreen window gives the widgets a toplevel to be styled in without showing anything on
    // the screen.
    GtkWidget* holder = gtk_offscreen_window_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(holder), box);
    int checked = 0;
    for (const char* appearance : {kAppearanceAqua, kAppearanceDarkAqua}) {
        styles->setAppearanceName(appearance);
        for (const auto& entry : classes) {
            // Each bit is one flag, so 0 to 7 covers all combinations: 5 (binary 101) is disabled
            // and hovered, but not pressed. The middle bit means pressed for a button and on for a
            // switch.
            for (int bits = 0; bits < 8; ++bits) {
                const bool disabled = bits & 1, second = bits & 2, hovered = bits & 4;
                const std::string what = std::string(appearance) + " " + entry.name + " disabled=" +
                                         std::to_string(disabled) + " pressed/on=" + std::to_string(second) +
                                         " hovered=" + std::to_string(hovered);
                if (const auto* button = std::get_if<ds::ButtonStyle>(&entry.style)) {
                    GtkWidget* widget = gtk_button_new_with_label("x");
                    gtk_container_add(GTK_CONTAINER(box), widget);
                    gtk_style_context_add_class(gtk_widget_get_style_context(widget), entry.name.c_str());
                    gtk_widget_set_sensitive(widget, !disabled);
                    // FALSE adds the flags to those already set. TRUE would clear the insensitive
                    // flag from the line above, and the disabled cases would be tested as enabled.
                    gtk_widget_set_state_flags(
                        widget,
                        GtkStateFlags((second ? GTK_STATE_FLAG_ACTIVE : 0) | (hovered ? GTK_STATE_FLAG_PRELIGHT : 0)),
                        FALSE);
                    const ds::Interaction state{!disabled, second, hovered};
                    EXPECT_TRUE(near(backgroundOf(widget),
                                     expected(ds::resolveColor(ds::ColorRule::buttonBackground, button->background,
                                                               state),
                                              appearance)))
                        << what << " background " << describe(backgroundOf(widget));
                    // A style may have no label colour, and then there is nothing to compare. The
                    // colour is read from the child label, the widget that draws the text.
                    if (button->labelColor) {
                        GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget));
                        EXPECT_TRUE(near(foregroundOf(label),
                                         expected(ds::resolveColor(ds::ColorRule::buttonLabel, *button->labelColor,
                                                                   state),
                                                  appearance)))
                            << what << " label " << describe(foregroundOf(label));
                    }
                    gtk_widget_destroy(widget);
                } else {
                    const auto& toggle = std::get<ds::ToggleStyle>(entry.style);
                    GtkWidget* widget = gtk_drawing_area_new();
                    gtk_container_add(GTK_CONTAINER(box), widget);
                    GtkStyleContext* context = gtk_widget_get_style_context(widget);
                    gtk_style_context_add_class(context, entry.name.c_str());
                    // On and off are CSS classes here, not widget state, as a drawing area has no
                    // toggle state of its own.
                    gtk_style_context_add_class(context, second ? "on" : "off");
                    gtk_widget_set_sensitive(widget, !disabled);
                    if (hovered) gtk_widget_set_state_flags(widget, GTK_STATE_FLAG_PRELIGHT, FALSE);
                    // Pressed stays false for a switch: the middle bit picks the `on` or `off`
                    // colours below instead.
                    const ds::Interaction state{!disabled, false, hovered};
                    EXPECT_TRUE(near(backgroundOf(widget),
                                     expected(ds::resolveColor(ds::ColorRule::switchTrack,
                                                               second ? toggle.on : toggle.off, state),
                                              appearance)))
                        << what << " track " << describe(backgroundOf(widget));
                    EXPECT_TRUE(near(foregroundOf(widget),
                                     expected(ds::resolveColor(ds::ColorRule::switchKnob, toggle.knob, state),
                                              appearance)))
                        << what << " knob";
                    gtk_widget_destroy(widget);
                }
                ++checked;
            }
        }
    }
    gtk_widget_destroy(holder);
    // Two appearances by eight flag combinations make 16 checks per class, so 4 classes give 64.
    // This catches a loop that skipped cases.
    EXPECT_EQ(checked, static_cast<int>(classes.size()) * 16);
}

TEST_F(PopupGtk, PauseClickReachesTheMainApplicationAndTheSpinnerShowsUntilTheAnswer) {
    auto api = std::make_shared<FakeSafariApi>();
    // Holds back the answer to this call until the latch is released, so the busy state lasts long
    // enough to be examined.
    api->held.insert("setProtectionStatus");
    // The dismiss callback captures the fixture rather than the controller, which does not exist
    // until `start` makes it.
    auto effects = std::make_shared<EffectRunner>(EffectRunner::Dependencies{
        api, std::make_shared<FakeDiscovery>(), std::make_shared<FakeSafariApp>(),
        [this] { controller->dismissPopover(); }, io.get_executor(),
        std::make_shared<GtkApplicationAppearance>(styles)});
    start(ready(), effects);

    GtkWidget* pause = buttonWithImage(window(), "Icons/Popup/Pause");
    ASSERT_NE(pause, nullptr);
    EXPECT_EQ(firstOfType(window(), GTK_TYPE_SPINNER), nullptr);
    gtk_button_clicked(GTK_BUTTON(pause));
    // Waits for both ends of the click: the call held at the latch and the spinner in the window.
    pumpUntil(io, [&] { return api->latch.waiting() == 1 && firstOfType(window(), GTK_TYPE_SPINNER); });
    const auto calls = api->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setProtectionStatus(false)"), 1);
    // Busy: the header's buttons take no clicks.
    EXPECT_FALSE(gtk_widget_is_sensitive(buttonWithImage(window(), "Icons/Popup/Pause")));

    api->latch.releaseOne();
    // The spinner may be hidden or removed; firstOfType gives null either way.
    pumpUntil(io, [&] { return firstOfType(window(), GTK_TYPE_SPINNER) == nullptr; });
}

TEST_F(PopupGtk, SiteRowSendsOneToggleAndTheSwitchFollowsTheStore) {
    auto effects = std::make_shared<RecordingEffects>();
    start(ready(), effects);
    GtkWidget* row = buttonWithText(window(), "example.org");
    ASSERT_NE(row, nullptr);
    // Searched inside the row's button, so it is this row's switch and not another drawing area of
    // the window.
    GtkWidget* toggle = firstOfType(row, GTK_TYPE_DRAWING_AREA);
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(gtk_widget_get_has_window(toggle));  // the switch takes no pointer events of its own
    EXPECT_TRUE(hasClass(toggle, "on"));

    gtk_button_clicked(GTK_BUTTON(row));
    // Not yet through the store: the switch stays where the store has it.
    pumpGtk();
    // pumpGtk does not run `io`, so the store has had no chance to handle the click. A switch that
    // flipped itself on the click would fail here.
    EXPECT_TRUE(hasClass(toggle, "on"));
    // Now `io` runs too. The same `toggle` pointer is watched, which relies on the renderer
    // updating the switch in place.
    pumpUntil(io, [&] { return hasClass(toggle, "off"); });
    // Exactly one: a click handled by both the row and its switch would send two.
    EXPECT_EQ(effects->count(E::SetFilteringStatusForUrl{kPage, false}), 1u);
}

TEST_F(PopupGtk, HoverSurvivesARebuild) {
    auto effects = std::make_shared<RecordingEffects>();
    start(ready(), effects);
    GtkWidget* report = buttonWithText(window(), localized::base::item_title_report_an_issue());
    ASSERT_NE(report, nullptr);
    // Sets the hover flag by hand, in place of a real pointer.
    gtk_widget_set_state_flags(report, GTK_STATE_FLAG_PRELIGHT, FALSE);

    Store::State more = ready();
    more.tabStats.adsBlocked = 99999;
    more.tabStats.lastTimeUpdated = 2.0;
    viewState->send(Store::action::TabContextUpdated{more.tabStats, more.tabContext});
    // The new count, 99999 with en_US grouping, proves that the update has reached the widgets;
    // without this wait the checks below could pass before anything changed.
    pumpUntil(io, [&] { return labelWithText(window(), "Ads blocked: 99,999") != nullptr; });
    // Compares pointers: it must be the very same widget, as a new one would have lost its hover
    // flag.
    EXPECT_EQ(buttonWithText(window(), localized::base::item_title_report_an_issue()), report);
    EXPECT_TRUE(gtk_widget_get_state_flags(report) & GTK_STATE_FLAG_PRELIGHT);
}

TEST_F(PopupGtk, SizeFollowsTheContentAtFixedWidth) {
    auto effects = std::make_shared<RecordingEffects>();
    start(ready(), effects);
    // The size may not be known as soon as the window is mapped, so wait for a real height before
    // keeping it.
    pumpUntil(io, [&] { return controller->preferredContentSize().height > 0; });
    const ds::Size size = controller->preferredContentSize();
    EXPECT_EQ(size.width, 320);
    EXPECT_EQ(gtk_widget_get_allocated_width(window()), 320);
    // The attention row makes the popup taller.
    viewState->send(Store::action::PopupReady{true});
    // `size` is a copy taken before the action, so this compares the new height with the old one.
    pumpUntil(io, [&] { return controller->preferredContentSize().height > size.height; });
    EXPECT_EQ(controller->preferredContentSize().width, 320);
}

TEST_F(PopupGtk, PresentingTwiceSendsBothActionsTwice) {
    auto effects = std::make_shared<RecordingEffects>();
    start(ready(), effects);
    // `start` has already presented the popup once, so the first count is 1.
    pumpUntil(io, [&] { return effects->count(E::NotifyWindowOpened{}) == 1; });
    controller->dismissPopover();
    // No pumping in between: the window must be hidden by the time dismissPopover returns.
    EXPECT_FALSE(gtk_widget_get_visible(window()));
    controller->present();
    pumpUntil(io, [&] { return effects->count(E::NotifyWindowOpened{}) == 2; });
    // An exact count, so an opening that prepared the popup twice would fail as well.
    EXPECT_EQ(effects->count(E::PreparePopup{}), 2u);
}

TEST_F(PopupGtk, AppearanceChangeRecoloursTheOpenWindow) {
    auto effects = std::make_shared<RecordingEffects>();
    start(ready(), effects);
    GtkWidget* title = labelWithText(window(), "example.org");
    ASSERT_NE(title, nullptr);
    // One token serves for both checks; just the appearance it is resolved under changes.
    const ds::ColorRef mainText = ds::StatefulColor::mainText().enabledColor;
    EXPECT_TRUE(near(foregroundOf(title), expected(mainText, kAppearanceAqua)));
    // Shares `styles` with the open window, which is how the change gets there. No loop is pumped
    // before the colours are read, so the new CSS must apply at once.
    GtkApplicationAppearance appearance(styles);
    appearance.setAppearance(app::Theme::dark);
    EXPECT_EQ(styles->appearanceName(), kAppearanceDarkAqua);
    EXPECT_TRUE(near(foregroundOf(title), expected(mainText, kAppearanceDarkAqua))) << describe(foregroundOf(title));
    EXPECT_TRUE(near(backgroundOf(window()),
                     expected(ds::ColorRef::of(palette::TokenId::fillsBackgroundsPopupBackgroundDefault),
                              kAppearanceDarkAqua)));
}

TEST(PopupHeadless, NoWindowTheTreeStillFollowsTheViewState) {
    asio::io_context io;
    auto effects = std::make_shared<RecordingEffects>();
    auto store = PopupStore::make(ready(), effects, io.get_executor());
    auto viewState = PopupViewState::make(store, io.get_executor());
    drain(io);
    // With null styles the controller makes no window, but it still keeps a view tree.
    PopupViewController controller(viewState, nullptr, "en_US");
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_TRUE(ds::findButtonWithText(controller.tree(), "example.org"));
    controller.present();
    // Draining `io` is enough here, as no widgets wait on GTK's loop.
    drain(io);
    // Presenting has to send both effects even with no window to show.
    EXPECT_EQ(effects->count(E::PreparePopup{}), 1u);
    EXPECT_EQ(effects->count(E::NotifyWindowOpened{}), 1u);
    viewState->send(Store::action::PopupReady{true});
    drain(io);
    EXPECT_TRUE(
        ds::findButtonWithText(controller.tree(), localized::base::item_attention_title_health_check_trouble()));
    // Stops the observation and runs what is left while the controller, store and `io` are all
    // still alive.
    viewState->stopObserving();
    drain(io);
}

}  // namespace
}  // namespace tessiva::extension::gtk
