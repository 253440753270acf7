/*
 * Checks how store states become the popup's published values, first through the two static
 * mappings alone, then with a real store and view state joined on one io_context. Work queued on
 * that context waits until a test drains it, so the fixture tests act, drain and then read.
 * Effects go to a recorder, so a test can count what the store asked for.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "extension/popup/strings/PopupStrings.h"
#include "extension/popup/testing/PopupFakes.h"
#include "extension/popup/viewstate/PopupViewState.h"

namespace tessiva::extension {
namespace {

using namespace testing;
using Store::State;
namespace A = Store::action;
namespace E = Store::effect;

const std::string kPage = "https://example.org/page";

// The base state of the tests: program up, onboarding done, protection on, 12 ads and 4 trackers
// blocked. Fields not set here keep their defaults, and the table's first row pins that this gives
// the site panel at rest.
State ready() {
    State s;
    s.mainAppRunning = true;
    s.onboardingStatus = Store::OnboardingStatus::completed;
    s.protectionEnabled = true;
    s.tabStats = TabStats{12, 4, kPage, 1.0};
    s.tabContext = Store::TabContext{Store::SafariWindowToken{3}, kPage, "example.org", false};
    return s;
}

// Changes a fresh copy of ready(), so a row names just the fields that differ and no row can
// affect another.
State with(std::function<void(State&)> change) {
    State s = ready();
    change(s);
    return s;
}

// Layout and presentation are checked as a pair because one error reads differently on different
// panels. A failed protection toggle gives brakvelNotLaunched with base when the program is down,
// protectionIsDisabled with error when protection is off, and somethingWentWrong with base when
// everything is up.
TEST(PopupViewStateTables, LayoutAndPresentation) {
    using Store::Error;
    using Store::InFlightAction;
    using Store::OnboardingStatus;
    const Error failure = Error::of(Error::Kind::reportFailed);
    struct Row {
        const char* name;
        State state;
        PopupLayout layout;
        InfoViewState presentation;
    };
    const std::vector<Row> rows{
        {"all well", ready(), PopupLayout::domain, InfoViewState::base},
        {"not running", with([](State& s) { s.mainAppRunning = false; }), PopupLayout::brakvelNotLaunched,
         InfoViewState::base},
        {"no link although running", with([](State& s) { s.xpcAvailable = false; }), PopupLayout::brakvelNotLaunched,
         InfoViewState::base},
        {"launch failed", with([&](State& s) {
             s.mainAppRunning = false;
             s.lastError = Error::of(Error::Kind::launchFailed);
         }),
         PopupLayout::brakvelNotLaunched, InfoViewState::error},
        {"a switch that failed as the program went away is no failed launch", with([](State& s) {
             s.mainAppRunning = false;
             s.lastError = Error::protectionToggleFailed();
         }),
         PopupLayout::brakvelNotLaunched, InfoViewState::base},
        {"onboarding unknown with protection off", with([](State& s) {
             // An unknown onboarding status holds back the panel for switched-off protection: the
             // site panel stays, while the same protection value with onboarding completed gives
             // protectionIsDisabled in a later row.
             s.onboardingStatus = OnboardingStatus::unknown;
             s.protectionEnabled = false;
         }),
         PopupLayout::domain, InfoViewState::base},
        {"onboarding not completed", with([](State& s) { s.onboardingStatus = OnboardingStatus::notCompleted; }),
         PopupLayout::onboardingWasntCompleted, InfoViewState::base},
        {"settings failed before onboarding", with([](State& s) {
             s.onboardingStatus = OnboardingStatus::notCompleted;
             s.lastError = Error::of(Error::Kind::openSettingsFailed);
         }),
         PopupLayout::onboardingWasntCompleted, InfoViewState::error},
        {"protection off", with([](State& s) { s.protectionEnabled = false; }), PopupLayout::protectionIsDisabled,
         InfoViewState::base},
        {"enabling failed", with([](State& s) {
             s.protectionEnabled = false;
             s.lastError = Error::protectionToggleFailed();
         }),
         PopupLayout::protectionIsDisabled, InfoViewState::error},
        {"a failed report with everything up keeps the site panel",
         with([&](State& s) { s.lastError = failure; }), PopupLayout::domain, InfoViewState::base},
        {"a failed site switch with everything up shows the restart panel at rest",
         with([](State& s) { s.lastError = Error::protectionToggleFailed(); }), PopupLayout::somethingWentWrong,
         InfoViewState::base},
        {"busy wins over any layout", with([](State& s) {
             // Without the action in flight this is the "launch failed" row, whose presentation is
             // error. The action turns that into loading and leaves the layout alone.
             s.mainAppRunning = false;
             s.lastError = Error::of(Error::Kind::launchFailed);
             s.inFlight = InFlightAction::launching;
         }),
         PopupLayout::brakvelNotLaunched, InfoViewState::loading},
        {"busy on the site panel", with([](State& s) { s.inFlight = InFlightAction::disabling; }),
         PopupLayout::domain, InfoViewState::loading},
    };
    // The checks are non-fatal, so one run goes through the whole table, and the trace names the
    // row that failed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PopupViewState::layout(row.state), row.layout);
        EXPECT_EQ(PopupViewState::popupStateValue(row.state), row.presentation);
    }
}

class PopupViewStateTest : public ::testing::Test {
protected:
    // Store and view state share one executor, so the single drain lets the observation deliver
    // the initial state before the test reads anything.
    void start(State initial) {
        store = PopupStore::make(std::move(initial), effects, io.get_executor());
        viewState = PopupViewState::make(store, io.get_executor());
        drain(io);
    }

    // The view state goes first because its destructor ends the observation of the store. The last
    // drain lets tasks that are still winding down finish while the context exists.
    ~PopupViewStateTest() override {
        viewState.reset();
        store.reset();
        drain(io);
    }

    // Goes straight to the store, not through the view state, and waits for the action to end; the
    // drain then brings the resulting state to the view state.
    void send(Store::Action action) {
        runToEnd(io, store->send(std::move(action)));
        drain(io);
    }

    // Declared first and so destroyed last, after the store and view state that were given its
    // executor.
    asio::io_context io;
    std::shared_ptr<RecordingEffects> effects = std::make_shared<RecordingEffects>();
    std::shared_ptr<PopupStore> store;
    std::shared_ptr<PopupViewState> viewState;
};

// The attention flag and the site's protection are set against the view state's own initial values
// (false and true), so the checks can pass only if the store's state was copied.
TEST_F(PopupViewStateTest, ShowsTheCurrentStateRightAfterConstruction) {
    start(with([](State& s) {
        s.hasHealthCheckAttention = true;
        s.protectionEnabledForCurrentUrl = false;
    }));
    EXPECT_EQ(viewState->domain(), "example.org");
    EXPECT_FALSE(viewState->isSystemPage());
    EXPECT_TRUE(viewState->hasHealthCheckAttention());
    EXPECT_TRUE(viewState->isOnboardingCompleted());
    EXPECT_EQ(viewState->popupLayout(), PopupLayout::domain);
    EXPECT_EQ(viewState->popupState(), InfoViewState::base);
    EXPECT_FALSE(viewState->isProtectionEnabledForUrl());
    EXPECT_EQ(viewState->adsBlocked(), 12);
    EXPECT_EQ(viewState->trackersBlocked(), 4);
}

// The empty context carries no domain, so a localized title takes its place. It is compared with
// the string function and also with the literal text, which pins the wording itself.
TEST_F(PopupViewStateTest, FollowsPublishedStatesAndNamesAPageWithoutDomain) {
    start(ready());
    send(A::TabContextUpdated{TabStats{0, 9, "", 2.0}, Store::TabContext::empty()});
    EXPECT_EQ(viewState->domain(), localized::base::item_title_secure_page());
    EXPECT_EQ(viewState->domain(), "Secure page");
    EXPECT_TRUE(viewState->isSystemPage());
    EXPECT_EQ(viewState->trackersBlocked(), 9);
    send(A::MainAppRunningChanged{false});
    EXPECT_EQ(viewState->popupLayout(), PopupLayout::brakvelNotLaunched);
}

TEST_F(PopupViewStateTest, ApplyingAStateNeverTogglesTheSite) {
    start(ready());
    // A switch that, like a toolkit's, reports a programmatic change of its value as a
    // write.
    bool shown = viewState->isProtectionEnabledForUrl();
    // Every assignment calls the observers, also for other fields and unchanged values, hence the
    // early return. When the value goes from true to false, `shown` is updated first and the write
    // then arrives while the state is still being applied, where siteSwitchWritten() drops it.
    viewState->addObserver([this, &shown] {
        if (viewState->isProtectionEnabledForUrl() == shown) return;
        shown = viewState->isProtectionEnabledForUrl();
        viewState->siteSwitchWritten(shown);
    });
    send(A::PrereqsRefreshed{true, kPage, false});  // the page is paused elsewhere
    EXPECT_FALSE(viewState->isProtectionEnabledForUrl());
    // A forwarded toggle would be a task of its own, so the queue is emptied before counting;
    // otherwise a zero could just mean that the task had not run yet.
    drain(io);
    EXPECT_EQ(effects->count(E::SetFilteringStatusForUrl{kPage, false}), 0u);
    EXPECT_EQ(effects->count(E::SetFilteringStatusForUrl{kPage, true}), 0u);
}

// The write changes no published value by itself. Before the drain the switch still reads true;
// after it one effect is recorded, the switch reads false, the 12 blocked ads read 0 and the popup
// is loading.
TEST_F(PopupViewStateTest, ASwitchWriteSendsOneToggle) {
    start(ready());
    viewState->siteSwitchWritten(false);
    EXPECT_TRUE(viewState->isProtectionEnabledForUrl());  // shown once the store answers
    drain(io);
    EXPECT_EQ(effects->count(E::SetFilteringStatusForUrl{kPage, false}), 1u);
    EXPECT_FALSE(viewState->isProtectionEnabledForUrl());
    EXPECT_EQ(viewState->adsBlocked(), 0);
    EXPECT_EQ(viewState->popupState(), InfoViewState::loading);
}

TEST_F(PopupViewStateTest, AppearingTellsTheMainApplication) {
    start(ready());
    viewState->popupDidAppear();
    drain(io);
    EXPECT_EQ(effects->count(E::NotifyWindowOpened{}), 1u);
}

TEST_F(PopupViewStateTest, AfterStoppingLaterStatesChangeNothing) {
    start(ready());
    int changes = 0;
    // Observers are told even when a value stays the same, so a count of 0 shows that no state was
    // applied at all, not merely that the values came out equal.
    viewState->addObserver([&] { ++changes; });
    viewState->stopObserving();
    // Lets the stopped observation unwind and leave the store, which the subscriber count at the
    // end relies on.
    drain(io);
    send(A::MainAppRunningChanged{false});
    send(A::TabContextUpdated{TabStats{99, 99, kPage, 3.0}, Store::TabContext::empty()});
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(viewState->popupLayout(), PopupLayout::domain);
    EXPECT_EQ(viewState->adsBlocked(), 12);
    EXPECT_EQ(runToEnd(io, store->subscriberCount()), 0u);
}

}  // namespace
}  // namespace tessiva::extension
