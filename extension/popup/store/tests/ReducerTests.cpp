/*
 * Checks the popup's state machine as a table: each row gives a state, one action, the edit that
 * turns the given state into the expected one, and the effects expected in order. Rows start from
 * a healthy baseline state and change only what matters to them, so whatever a row's edit leaves
 * out must come back untouched. One loop runs the whole table through the reducer. Separate tests
 * cover the precedence of popup statuses, the equality of errors and the shared initial state,
 * none of which needs an action.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "extension/popup/store/Reducer.h"

namespace tessiva::extension::Store {
namespace {

using Telemetry::Event;
using Telemetry::Screen;
namespace A = action;
namespace E = effect;

// Stands both in the tab context and in the counters of the baseline, so a row can remove one and
// still have the other.
const std::string kPage = "https://example.org/page";

// Main application up, onboarding done, protection on, a web page in the tab.
State ready() {
    // Yields the status normal: every earlier exit in popupStatus is passed and no error is set. A
    // row that wants another status has to break one of these fields.
    State s;
    s.mainAppRunning = true;
    s.onboardingStatus = OnboardingStatus::completed;
    s.protectionEnabled = true;
    // Counters other than zero, so that a row can tell whether they were cleared.
    s.tabStats = TabStats{5, 3, kPage, 100.0};
    s.tabContext = TabContext{SafariWindowToken{7}, kPage, "example.org", false};
    // The pivot for the app state rows: 999 is older, 1000 is equal and 1001 is newer.
    s.lastAppStateTimestamp = 1000;
    return s;
}

// Works on a new baseline each time, so rows cannot influence each other.
State with(std::function<void(State&)> change) {
    State s = ready();
    change(s);
    return s;
}

// The screen is part of the event, so a click reported from the wrong screen fails the comparison.
Effect clickOn(Telemetry::Action action, Screen screen = Screen::main) {
    return E::SendTelemetry{Event::click(action, screen)};
}
Effect pageView(Screen screen) { return E::SendTelemetry{Event::pageView(screen)}; }

// The defaults are valid raw values, expected to come out as the debug level and the dark theme;
// rows that pass their own numbers test the conversion or its limits.
AppStateSnapshot snapshot(bool on, double time, int32_t level = 1, int32_t theme = 2) {
    return AppStateSnapshot{on, time, level, theme};
}

// The expected state is given as an edit and not as a full state, which keeps a row short and
// still compares every field.
struct Case {
    const char* name;
    State given;
    Action action;
    // Applied to `given` to make the expected state; none: the state stays as it was.
    std::function<void(State&)> change;
    // Compared as a vector, so order and number count as well as content. An empty list demands
    // that nothing is started.
    std::vector<Effect> effects;
};

// Carries no domain, and the two constants differ in kind, so a row can show whether an error was
// replaced or taken over.
const Error kToggleFailed = Error::protectionToggleFailed();
const Error kFetchFailed = Error::of(Error::Kind::filteringStateFetchFailed);

// Built anew on each call; rows are independent and their order has no meaning.
std::vector<Case> cases() {
    // Every ordered comparison with NaN is false. Asking whether the new time is greater than the
    // stored one therefore rejects it, whereas rejecting only times that are less or equal would
    // let it in and break all later comparisons.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {
        // The main application starts or stops.
        {"app seen starting resets onboarding, error and reachability",
         with([](State& s) {
             // Every field that the start has to reset is set to its bad value here, so a
             // forgotten reset shows up.
             s.mainAppRunning = false;
             s.xpcAvailable = false;
             s.lastError = kToggleFailed;
         }),
         A::MainAppRunningChanged{true},
         [](State& s) {
             // With onboarding unknown the popup status becomes normal until the prerequisites
             // answer. Those are asked for with markStale set, and the popup data with forShow
             // false, since no popup is being opened.
             s.mainAppRunning = true;
             s.onboardingStatus = OnboardingStatus::unknown;
             s.lastError.reset();
             s.xpcAvailable = true;
         },
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{true, kPage}, E::PreparePopup{false}}},
        {"app running again is no change", ready(), A::MainAppRunningChanged{true}, nullptr, {}},
        {"the launched app running is still launching until it answers",
         with([](State& s) {
             // The process is seen running, but nothing has been heard from it yet.
             s.mainAppRunning = false;
             s.inFlight = InFlightAction::launching;
         }),
         A::MainAppRunningChanged{true},
         [](State& s) {
             // The operation is deliberately absent from this edit: it stays at launching, and
             // popupStatus goes on answering mainAppNotRunning although the running flag is now
             // true.
             s.mainAppRunning = true;
             s.onboardingStatus = OnboardingStatus::unknown;
         },
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{true, kPage}, E::PreparePopup{false}}},
        {"the launched app not taking calls yet is still launching",
         with([](State& s) { s.inFlight = InFlightAction::launching; }), A::AppStateRefreshSkipped{true},
         [](State& s) { s.xpcAvailable = false; }, {}},
        {"the launched app answering ends the launch",
         with([](State& s) {
             // The snapshot is chosen to do nothing else: its time of 1000 equals the stored one,
             // so it is stale, and level 5 and theme 3 are both out of range.
             s.inFlight = InFlightAction::launching;
             s.xpcAvailable = false;
         }),
         A::AppStateChanged{snapshot(true, 1000, 5, 3)},
         [](State& s) {
             // Any answer proves that the program takes calls, so even a stale one ends the launch
             // and restores the link.
             s.inFlight.reset();
             s.xpcAvailable = true;
         },
         {}},
        {"the launched app going away before it answered is a failed launch",
         with([](State& s) { s.inFlight = InFlightAction::launching; }), A::MainAppRunningChanged{false},
         [](State& s) {
             // Unlike the plain stop below, this one leaves an error behind, because the user was
             // waiting for the launch. Clearing the operation makes the information button usable
             // again.
             s.mainAppRunning = false;
             s.inFlight.reset();
             s.lastError = Error::of(Error::Kind::launchFailed);
         },
         {E::RequestToolbarUpdate{}}},
        {"app stopping", ready(), A::MainAppRunningChanged{false}, [](State& s) { s.mainAppRunning = false; },
         {E::RequestToolbarUpdate{}}},
        // The link comes back: after a failed call while the program started (it was not
        // registered yet), or before the running state caught up with a restart.
        {"link back while running asks everything again",
         with([](State& s) {
             // The program already counts as running, so a repeated running message would change
             // nothing; only the restored link can start the recovery.
             s.xpcAvailable = false;
             s.lastError = kToggleFailed;
         }),
         A::MainAppLinkRestored{},
         [](State& s) {
             // The same resets and the same three effects as for a program seen starting.
             s.onboardingStatus = OnboardingStatus::unknown;
             s.lastError.reset();
             s.xpcAvailable = true;
         },
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{true, kPage}, E::PreparePopup{false}}},
        {"link back before the running state marks the program running",
         with([](State& s) { s.mainAppRunning = false; }),
         A::MainAppLinkRestored{},
         [](State& s) {
             // An answering program must be running, so the flag is set without waiting for the
             // host's own message.
             s.mainAppRunning = true;
             s.onboardingStatus = OnboardingStatus::unknown;
         },
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{true, kPage}, E::PreparePopup{false}}},
        // App states from the main application.
        {"newer state switching protection off",
         with([](State& s) { s.xpcAvailable = false; }),
         A::AppStateChanged{snapshot(false, 1001, 0, 1)},
         [](State& s) {
             // 1001 is greater than 1000, so the state is accepted and its time stored. Raw level
             // 0 becomes verbose and raw theme 1 becomes light. The toolbar is updated because
             // protection went from on to off.
             s.xpcAvailable = true;
             s.protectionEnabled = false;
             s.lastAppStateTimestamp = 1001;
         },
         {E::SetLogLevel{LogLevel::verbose}, E::SetAppTheme{app::Theme::light}, E::RequestToolbarUpdate{}}},
        {"state with an equal time is stale but still applies level and theme",
         with([](State& s) {
             // The error is expected to survive: a stale state may restore the link, but it
             // neither clears the error nor switches protection off, though the snapshot says off.
             s.xpcAvailable = false;
             s.lastError = kToggleFailed;
         }),
         A::AppStateChanged{snapshot(false, 1000)},
         [](State& s) { s.xpcAvailable = true; },
         {E::SetLogLevel{LogLevel::debug}, E::SetAppTheme{app::Theme::dark}}},
        {"state with a time that does not compare is stale", ready(), A::AppStateChanged{snapshot(false, nan)},
         nullptr, {E::SetLogLevel{LogLevel::debug}, E::SetAppTheme{app::Theme::dark}}},
        {"older state is stale", ready(), A::AppStateChanged{snapshot(false, 999, 4, 0)}, nullptr,
         {E::SetLogLevel{LogLevel::error}, E::SetAppTheme{app::Theme::system}}},
        {"level 5 and theme 3 are refused", ready(), A::AppStateChanged{snapshot(true, 1000, 5, 3)}, nullptr, {}},
        {"level -1 and theme -1 are refused", ready(), A::AppStateChanged{snapshot(true, 1000, -1, -1)}, nullptr, {}},
        {"accepted state with protection unchanged updates the toolbar only after an error",
         with([](State& s) { s.lastError = kFetchFailed; }),
         A::AppStateChanged{snapshot(true, 2000)},
         [](State& s) {
             // Protection was on and stays on, yet clearing the error moves the status from
             // protectionFailed to normal, and so the toolbar is asked to update. The next row,
             // without an error, expects no such request.
             s.lastError.reset();
             s.lastAppStateTimestamp = 2000;
         },
         {E::SetLogLevel{LogLevel::debug}, E::SetAppTheme{app::Theme::dark}, E::RequestToolbarUpdate{}}},
        {"accepted state with nothing to show", ready(), A::AppStateChanged{snapshot(true, 2000)},
         [](State& s) { s.lastAppStateTimestamp = 2000; },
         {E::SetLogLevel{LogLevel::debug}, E::SetAppTheme{app::Theme::dark}}},
        {"theme pushed", ready(), A::ThemeChanged{app::Theme::dark}, nullptr, {E::SetAppTheme{app::Theme::dark}}},
        {"log level pushed", ready(), A::LogLevelChanged{LogLevel::warning}, nullptr,
         {E::SetLogLevel{LogLevel::warning}}},
        // The tab.
        {"tab on a paused page",
         with([](State& s) { s.pausedUrls.insert("https://paused.example/"); }),
         A::TabContextUpdated{TabStats{1, 2, "https://paused.example/", 5},
                              TabContext{SafariWindowToken{9}, "https://paused.example/", "paused.example", false}},
         [](State& s) {
             // Stats and context are replaced as a whole, even though the page is paused.
             s.tabStats = TabStats{1, 2, "https://paused.example/", 5};
             s.tabContext = TabContext{SafariWindowToken{9}, "https://paused.example/", "paused.example", false};
             // Derived from the set of paused addresses, as the action itself says nothing about
             // protection.
             s.protectionEnabledForCurrentUrl = false;
         },
         {}},
        {"tab without address is never paused",
         with([](State& s) {
             // Both the set and the old switch value argue for paused here, so the result can only
             // come from the missing address.
             s.pausedUrls.insert("");
             s.protectionEnabledForCurrentUrl = false;
         }),
         A::TabContextUpdated{TabStats{}, TabContext::empty()},
         [](State& s) {
             s.tabStats = TabStats{};
             s.tabContext = TabContext::empty();
             // The switch does not keep its value from the previous tab; without an address it
             // returns to on.
             s.protectionEnabledForCurrentUrl = true;
         },
         {}},
        {"toolbar validation refreshes state and prerequisites", ready(),
         A::ToolbarValidationRequested{SafariWindowToken{1}}, nullptr,
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{false, kPage}}},
        {"toolbar validation while switching skips the prerequisites",
         with([](State& s) { s.inFlight = InFlightAction::enabling; }),
         A::ToolbarValidationRequested{SafariWindowToken{1}}, nullptr, {E::RefreshAppState{std::nullopt}}},
        {"toolbar validation while reporting refreshes both",
         with([](State& s) { s.inFlight = InFlightAction::reporting; }),
         A::ToolbarValidationRequested{SafariWindowToken{1}}, nullptr,
         {E::RefreshAppState{std::nullopt}, E::RefreshPrereqs{false, kPage}}},
        // The site switch.
        {"site switched off clears the counters",
         with([](State& s) { s.hasHealthCheckAttention = true; }),
         A::ProtectionForUrlToggled{false},
         [](State& s) {
             // The switch acts before the main application has answered. The operation stays set
             // until the completion arrives and holds back further taps meanwhile.
             s.inFlight = InFlightAction::disabling;
             s.pausedUrls.insert(kPage);
             // The counts go from 5 and 3 to 0, while the counters' address and their time of 100
             // stay as they were.
             s.tabStats.adsBlocked = 0;
             s.tabStats.trackersBlocked = 0;
             s.protectionEnabledForCurrentUrl = false;
         },
         {E::SetFilteringStatusForUrl{kPage, false},
          clickOn(Telemetry::Action::protectionPopupClick, Screen::healthCheckAttention), E::RequestToolbarUpdate{}}},
        {"site switched on",
         with([](State& s) {
             // Set and switch must agree in the given state, as they would after the page had been
             // paused.
             s.pausedUrls.insert(kPage);
             s.protectionEnabledForCurrentUrl = false;
         }),
         A::ProtectionForUrlToggled{true},
         [](State& s) {
             // The counters are not part of this edit: switching on leaves 5 and 3 alone, whereas
             // switching off clears them.
             s.inFlight = InFlightAction::enabling;
             s.pausedUrls.erase(kPage);
             s.protectionEnabledForCurrentUrl = true;
         },
         {E::SetFilteringStatusForUrl{kPage, true}, clickOn(Telemetry::Action::protectionPopupClick),
          E::RequestToolbarUpdate{}}},
        {"site switch while busy", with([](State& s) { s.inFlight = InFlightAction::reporting; }),
         A::ProtectionForUrlToggled{false}, nullptr, {}},
        {"site switch without page", with([](State& s) { s.tabContext.url.reset(); }), A::ProtectionForUrlToggled{false},
         nullptr, {}},
        {"site switch with an empty address", with([](State& s) { s.tabContext.url = ""; }),
         A::ProtectionForUrlToggled{false}, nullptr, {}},
        {"site switch on a system page makes no rule", with([](State& s) {
             // The address is present and not empty, so isSystemPage alone has to stop the
             // request. Neither the paused set nor the operation may change.
             s.tabContext = TabContext{SafariWindowToken{7}, "chrome://new-tab-page-third-party/", "chrome://", true};
         }),
         A::ProtectionForUrlToggled{false}, nullptr, {}},
        // Refreshes that could not reach the main application.
        {"state refresh without link", ready(), A::AppStateRefreshSkipped{true}, [](State& s) { s.xpcAvailable = false; },
         {}},
        {"state refresh failing otherwise", ready(), A::AppStateRefreshSkipped{false}, nullptr, {}},
        {"prerequisites refresh without link", ready(), A::PrereqsRefreshSkipped{true},
         [](State& s) { s.xpcAvailable = false; }, {}},
        {"prerequisites refresh failing otherwise", ready(), A::PrereqsRefreshSkipped{false}, nullptr, {}},
        // Completions.
        {"protection switched", with([](State& s) {
             // An error from some earlier operation, which a successful switch is expected to
             // clear as well.
             s.inFlight = InFlightAction::enabling;
             s.lastError = kFetchFailed;
         }),
         A::SetProtectionStatusCompleted{42.5},
         [](State& s) {
             // The protection flag itself is not touched: its new value comes with the refresh,
             // which passes on the answer time 42.5 so that the state asked for belongs after the
             // switch.
             s.inFlight.reset();
             s.lastError.reset();
         },
         {E::RefreshAppState{42.5}}},
        {"protection switch failed", with([](State& s) { s.inFlight = InFlightAction::disabling; }),
         A::SetProtectionStatusCompleted{kToggleFailed},
         [](State& s) {
             // The error is taken over from the completion as it is. The page view tells telemetry
             // that the failure screen is now shown.
             s.inFlight.reset();
             s.lastError = kToggleFailed;
         },
         {pageView(Screen::failedEnableProtection)}},
        {"site switched", with([](State& s) { s.inFlight = InFlightAction::disabling; }),
         A::SetFilteringStatusCompleted{7.0}, [](State& s) { s.inFlight.reset(); }, {E::RefreshAppState{7.0}}},
        {"site switch failed keeps the optimistic pause",
         with([](State& s) {
             // The state as the tap left it: the page is already in the paused set although the
             // request is still open.
             s.inFlight = InFlightAction::disabling;
             s.pausedUrls.insert(kPage);
             s.protectionEnabledForCurrentUrl = false;
         }),
         A::SetFilteringStatusCompleted{kFetchFailed},
         [](State& s) {
             // Nothing is rolled back and no refresh is started. The set and the switch stay as
             // the user put them until a prerequisites answer reconciles them.
             s.inFlight.reset();
             s.lastError = kFetchFailed;
         },
         {}},
        {"launch failure is the reducer's own", with([](State& s) { s.inFlight = InFlightAction::launching; }),
         A::LaunchMainAppCompleted{Error::of(Error::Kind::reportFailed)},
         [](State& s) {
             // The completion carries a different kind on purpose: the reducer goes by the action
             // and stores launchFailed whatever it was handed.
             s.inFlight.reset();
             s.lastError = Error::of(Error::Kind::launchFailed);
         },
         {}},
        {"launched while the link was down", with([](State& s) {
             // The running flag is still true from the baseline, so no change to running will
             // follow that could carry the launch further.
             s.inFlight = InFlightAction::launching;
             s.lastError = kToggleFailed;
         }),
         A::LaunchMainAppCompleted{std::nullopt},
         [](State& s) {
             // Because the program already runs, the completed launch ends the operation at once,
             // and the old error goes with it.
             s.inFlight.reset();
             s.lastError.reset();
         },
         {}},
        {"launched: launching until the app runs", with([](State& s) {
             // Here the program is not seen running yet. The successful launch call clears the
             // error but leaves the operation at launching, so the information button stays
             // blocked until the program runs and answers.
             s.mainAppRunning = false;
             s.inFlight = InFlightAction::launching;
             s.lastError = kToggleFailed;
         }),
         A::LaunchMainAppCompleted{std::nullopt}, [](State& s) { s.lastError.reset(); }, {}},
        {"a launch that never came up shows its button again with the next popup",
         with([](State& s) {
             // Without this reset the information button would do nothing, since it is ignored
             // while an operation is set. The next row keeps the launch, because there the program
             // already runs and only its answer is outstanding.
             s.mainAppRunning = false;
             s.inFlight = InFlightAction::launching;
         }),
         A::PopupWillShow{}, [](State& s) { s.inFlight.reset(); }, {E::PreparePopup{}}},
        {"a launched app coming up stays launching in the next popup",
         with([](State& s) { s.inFlight = InFlightAction::launching; }), A::PopupWillShow{}, nullptr, {E::PreparePopup{}}},
        {"restart failed", with([](State& s) { s.inFlight = InFlightAction::restarting; }),
         A::RestartMainAppCompleted{kToggleFailed},
         [](State& s) {
             // The protection error handed in is replaced by restartFailed, in the same way as for
             // a failed launch.
             s.inFlight.reset();
             s.lastError = Error::of(Error::Kind::restartFailed);
         },
         {}},
        {"settings opened close the popup", with([](State& s) { s.inFlight = InFlightAction::openingSettings; }),
         A::OpenSettingsCompleted{std::nullopt}, [](State& s) { s.inFlight.reset(); }, {E::DismissPopover{}}},
        {"settings failed", with([](State& s) { s.inFlight = InFlightAction::openingSettings; }),
         A::OpenSettingsCompleted{kFetchFailed},
         [](State& s) {
             // The popup is not dismissed on failure, so the error can still be seen in it;
             // success closes it.
             s.inFlight.reset();
             s.lastError = Error::of(Error::Kind::openSettingsFailed);
         },
         {}},
        {"element picker reached the page", ready(), A::BlockElementCompleted{true}, nullptr, {E::DismissPopover{}}},
        {"element picker found no page", ready(), A::BlockElementCompleted{false}, nullptr, {}},
        {"report page opens in a new tab", with([](State& s) { s.inFlight = InFlightAction::reporting; }),
         A::ReportSiteCompleted{std::string("https://report.example/?u=1")}, [](State& s) { s.inFlight.reset(); },
         {E::OpenUrlInNewTab{"https://report.example/?u=1"}, E::DismissPopover{}}},
        {"report failed", with([](State& s) { s.inFlight = InFlightAction::reporting; }),
         A::ReportSiteCompleted{Error::of(Error::Kind::reportFailed)},
         [](State& s) {
             // The error is stored, but popupStatus passes over this kind, so the status stays
             // normal.
             s.inFlight.reset();
             s.lastError = Error::of(Error::Kind::reportFailed);
         },
         {}},
        // Prerequisites and the paused-site reconciliation.
        {"page paused in the main application", ready(), A::PrereqsRefreshed{true, kPage, false},
         [](State& s) {
             // The main application's word wins over the local set. The switch follows because the
             // address in the answer is that of the current page.
             s.pausedUrls.insert(kPage);
             s.protectionEnabledForCurrentUrl = false;
         },
         {E::RequestToolbarUpdate{}}},
        {"page resumed in the main application",
         with([](State& s) {
             // The opposite disagreement: paused here, filtered according to the main application.
             s.pausedUrls.insert(kPage);
             s.protectionEnabledForCurrentUrl = false;
         }),
         A::PrereqsRefreshed{true, kPage, true},
         [](State& s) {
             // Both halves are undone together; a switch left off with the address gone from the
             // set would contradict it.
             s.pausedUrls.erase(kPage);
             s.protectionEnabledForCurrentUrl = true;
         },
         {E::RequestToolbarUpdate{}}},
        {"another page paused leaves the current switch alone", ready(),
         A::PrereqsRefreshed{true, "https://other.example/", false},
         [](State& s) { s.pausedUrls.insert("https://other.example/"); }, {E::RequestToolbarUpdate{}}},
        {"without a page in the tab context the counters' address stands for it",
         with([](State& s) { s.tabContext.url.reset(); }), A::PrereqsRefreshed{true, kPage, false},
         [](State& s) {
             // With no address in the context, the answer is matched against the one in the
             // counters, which is still the baseline page. Otherwise the set would change but the
             // switch would not.
             s.pausedUrls.insert(kPage);
             s.protectionEnabledForCurrentUrl = false;
         },
         {E::RequestToolbarUpdate{}}},
        {"no reconciliation while the user's switch is on its way",
         with([](State& s) {
             // The answer says that the page is not filtered, which would normally put it into the
             // paused set. Onboarding and link are spoilt as well, to show which parts of the
             // answer still count.
             s.inFlight = InFlightAction::disabling;
             s.onboardingStatus = OnboardingStatus::unknown;
             s.xpcAvailable = false;
         }),
         A::PrereqsRefreshed{true, kPage, false},
         [](State& s) {
             // Only the reconciliation is held back. An answer requested before the tap could
             // otherwise overwrite the user's newer choice, while onboarding and reachability do
             // not depend on it.
             s.onboardingStatus = OnboardingStatus::completed;
             s.xpcAvailable = true;
         },
         {E::RequestToolbarUpdate{}}},
        {"no reconciliation for an empty address", ready(), A::PrereqsRefreshed{true, "", false}, nullptr, {}},
        {"prerequisites that change nothing", ready(), A::PrereqsRefreshed{true, kPage, true}, nullptr, {}},
        {"onboarding found unfinished", ready(), A::PrereqsRefreshed{false, kPage, true},
         [](State& s) { s.onboardingStatus = OnboardingStatus::notCompleted; }, {E::RequestToolbarUpdate{}}},
        // The popup showing.
        {"an open popup catches up with the attention row, no new view of it", ready(), A::PopupReady{true, false},
         [](State& s) { s.hasHealthCheckAttention = true; }, {}},
        {"popup ready with attention", ready(), A::PopupReady{true}, [](State& s) { s.hasHealthCheckAttention = true; },
         {pageView(Screen::healthCheckAttention)}},
        {"popup ready while onboarding is unknown counts as main", with([](State& s) {
             // popupStatus returns normal for unknown onboarding before it looks at protection, so
             // the view is reported as main and not as protectionDisabled.
             s.onboardingStatus = OnboardingStatus::unknown;
             s.protectionEnabled = false;
         }),
         A::PopupReady{false}, nullptr, {pageView(Screen::main)}},
        {"popup ready with protection off", with([](State& s) { s.protectionEnabled = false; }), A::PopupReady{false},
         nullptr, {pageView(Screen::protectionDisabled)}},
        {"popup ready after a failure", with([](State& s) { s.lastError = kToggleFailed; }), A::PopupReady{false},
         nullptr, {pageView(Screen::failedEnableProtection)}},
        {"popup ready without the main application stores the flag only",
         with([](State& s) { s.mainAppRunning = false; }), A::PopupReady{true},
         [](State& s) { s.hasHealthCheckAttention = true; }, {}},
        {"popup ready without link", with([](State& s) { s.xpcAvailable = false; }), A::PopupReady{false}, nullptr, {}},
        {"popup ready before onboarding", with([](State& s) { s.onboardingStatus = OnboardingStatus::notCompleted; }),
         A::PopupReady{false}, nullptr, {}},
        {"popup opened", ready(), A::PopupOpened{}, nullptr, {E::NotifyWindowOpened{}}},
        {"popup will show", ready(), A::PopupWillShow{}, nullptr, {E::PreparePopup{}}},
        // Taps.
        {"pause", ready(), A::PauseTapped{}, [](State& s) { s.inFlight = InFlightAction::disabling; },
         {E::SetProtectionStatus{false}, clickOn(Telemetry::Action::pauseProtectionPopupClick)}},
        {"pause while busy", with([](State& s) { s.inFlight = InFlightAction::disabling; }), A::PauseTapped{}, nullptr,
         {}},
        {"fix it", with([](State& s) { s.hasHealthCheckAttention = true; }), A::FixItTapped{},
         [](State& s) { s.inFlight = InFlightAction::openingSettings; },
         {E::OpenSettings{"safari_protection"},
          clickOn(Telemetry::Action::fixItPopupClick, Screen::healthCheckAttention)}},
        {"fix it while busy", with([](State& s) { s.inFlight = InFlightAction::enabling; }), A::FixItTapped{}, nullptr,
         {}},
        {"block element is not held back by an operation", with([](State& s) { s.inFlight = InFlightAction::disabling; }),
         A::BlockElementTapped{}, nullptr,
         {E::DispatchPageScriptMessage{"blockElementPing"}, clickOn(Telemetry::Action::blockElementPopupClick)}},
        {"report an issue", ready(), A::ReportIssueTapped{}, [](State& s) { s.inFlight = InFlightAction::reporting; },
         {E::ReportSite{kPage}, clickOn(Telemetry::Action::reportIssueClick)}},
        {"report without page", with([](State& s) { s.tabContext.url.reset(); }), A::ReportIssueTapped{}, nullptr, {}},
        {"report while busy", with([](State& s) { s.inFlight = InFlightAction::launching; }), A::ReportIssueTapped{},
         nullptr, {}},
        {"settings with protection off report that screen", with([](State& s) { s.protectionEnabled = false; }),
         A::SettingsTapped{}, [](State& s) { s.inFlight = InFlightAction::openingSettings; },
         {E::OpenSettings{std::nullopt}, clickOn(Telemetry::Action::settingPopupClick, Screen::protectionDisabled)}},
        {"settings with attention", with([](State& s) { s.hasHealthCheckAttention = true; }), A::SettingsTapped{},
         [](State& s) { s.inFlight = InFlightAction::openingSettings; },
         {E::OpenSettings{std::nullopt}, clickOn(Telemetry::Action::settingPopupClick, Screen::healthCheckAttention)}},
        {"settings while busy", with([](State& s) { s.inFlight = InFlightAction::reporting; }), A::SettingsTapped{},
         nullptr, {}},
        // The information panel's button.
        {"info: launch when not running", with([](State& s) { s.mainAppRunning = false; }), A::InfoButtonTapped{},
         [](State& s) { s.inFlight = InFlightAction::launching; }, {E::LaunchMainApp{}}},
        {"info: launch when the link is down although it runs", with([](State& s) { s.xpcAvailable = false; }),
         A::InfoButtonTapped{}, [](State& s) { s.inFlight = InFlightAction::launching; }, {E::LaunchMainApp{}}},
        {"info: nothing while onboarding is unknown",
         with([](State& s) { s.onboardingStatus = OnboardingStatus::unknown; }), A::InfoButtonTapped{}, nullptr, {}},
        {"info: open the main application for onboarding",
         with([](State& s) { s.onboardingStatus = OnboardingStatus::notCompleted; }), A::InfoButtonTapped{},
         [](State& s) { s.inFlight = InFlightAction::openingSettings; },
         {E::OpenSettings{std::nullopt}, clickOn(Telemetry::Action::settingPopupClick)}},
        {"info: enable protection", with([](State& s) { s.protectionEnabled = false; }), A::InfoButtonTapped{},
         [](State& s) { s.inFlight = InFlightAction::enabling; }, {E::SetProtectionStatus{true}}},
        {"info: nothing when all is well", ready(), A::InfoButtonTapped{}, nullptr, {}},
        {"info: restart after a failure", with([](State& s) { s.lastError = kToggleFailed; }), A::InfoButtonTapped{},
         [](State& s) { s.inFlight = InFlightAction::restarting; }, {E::RestartMainApp{}}},
        {"info while busy", with([](State& s) {
             // The state right after the launch tap. The button must not start a second launch,
             // even though the status still says that the program is not running.
             s.mainAppRunning = false;
             s.inFlight = InFlightAction::launching;
         }),
         A::InfoButtonTapped{}, nullptr, {}},
    };
}

TEST(ReducerTest, EveryTransition) {
    const auto table = cases();
    for (const auto& c : table) {
        // Adds the row's name to a failure; without it all rows would fail at the same place in
        // the code.
        SCOPED_TRACE(c.name);
        State expected = c.given;
        // Rows that expect no change hold an empty function, and calling one would throw.
        if (c.change) c.change(expected);
        // The state is passed by value, so the row's own copy stays as given.
        const Reduction r = reduce(c.given, c.action);
        // A full comparison, so a field changed by accident fails too. The check is not fatal, and
        // the remaining rows still run.
        EXPECT_TRUE(r.state == expected);
        EXPECT_TRUE(r.effects == c.effects) << "got " << r.effects.size() << " effects, expected " << c.effects.size();
    }
}

// Each row sets the condition under test together with conditions that rank below it, so a changed
// order of the checks in popupStatus gives a different status.
TEST(ReducerTest, PopupStatusIsDecidedInOrder) {
    struct Row {
        const char* name;
        std::function<void(State&)> change;
        PopupStatus status;
    };
    const std::vector<Row> rows{
        {"all well", [](State&) {}, PopupStatus::normal},
        {"not running beats everything", [](State& s) {
             // Three reasons at once: a missing link and a launch error would each give another
             // status if they were looked at first.
             s.mainAppRunning = false;
             s.xpcAvailable = false;
             s.lastError = Error::of(Error::Kind::launchFailed);
         }, PopupStatus::mainAppNotRunning},
        {"no link", [](State& s) {
             // Protection counts as off here too, but without a link that knowledge may be out of
             // date, so the link is reported first.
             s.xpcAvailable = false;
             s.protectionEnabled = false;
         }, PopupStatus::xpcUnavailable},
        {"a launched program running that has not answered yet", [](State& s) {
             // The running flag is true and unknown onboarding alone would give normal; the launch
             // in flight has to be checked before both.
             s.inFlight = InFlightAction::launching;
             s.onboardingStatus = OnboardingStatus::unknown;
         }, PopupStatus::mainAppNotRunning},
        {"onboarding unknown shows normal even with protection off", [](State& s) {
             // Protection off and a launch error would each show something else, but unknown
             // onboarding returns before either is examined.
             s.onboardingStatus = OnboardingStatus::unknown;
             s.protectionEnabled = false;
             s.lastError = Error::of(Error::Kind::launchFailed);
         }, PopupStatus::normal},
        {"onboarding not completed", [](State& s) {
             // Protection off has its own status, which would win if it were checked ahead of
             // onboarding.
             s.onboardingStatus = OnboardingStatus::notCompleted;
             s.protectionEnabled = false;
         }, PopupStatus::onboardingNotCompleted},
        {"protection off beats an error", [](State& s) {
             s.protectionEnabled = false;
             s.lastError = Error::of(Error::Kind::reportFailed);
         }, PopupStatus::protectionDisabled},
        {"an error of protection", [](State& s) { s.lastError = kToggleFailed; }, PopupStatus::protectionFailed},
        {"a report that failed is no protection failure",
         [](State& s) { s.lastError = Error::of(Error::Kind::reportFailed); }, PopupStatus::normal},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(with(row.change).popupStatus(), row.status);
    }
}

// The domain takes part in equality, so an error naming a site differs from the same kind without
// one. The last pair has no domains and differs by kind alone.
TEST(ReducerTest, ErrorsCompareByCaseAndDomain) {
    EXPECT_EQ(Error::protectionToggleFailed(), Error::protectionToggleFailed());
    EXPECT_EQ(Error::protectionToggleFailed("a.example"), Error::protectionToggleFailed("a.example"));
    EXPECT_FALSE(Error::protectionToggleFailed("a.example") == Error::protectionToggleFailed());
    EXPECT_FALSE(Error::of(Error::Kind::launchFailed) == Error::of(Error::Kind::restartFailed));
}

// Callers hold a reference to one shared object, built on the first call. Equal addresses prove
// that a later call neither rebuilds it nor stamps it again.
TEST(ReducerTest, InitialStateIsMadeOnceAndStampsTheCounters) {
    const State& first = State::initial();
    EXPECT_EQ(&first, &State::initial());
    EXPECT_FALSE(first.mainAppRunning);
    EXPECT_TRUE(first.protectionEnabledForCurrentUrl);
    // The link counts as available until a refresh fails, so the popup does not begin by reporting
    // a broken one.
    EXPECT_TRUE(first.xpcAvailable);
    EXPECT_TRUE(first.tabContext == TabContext::empty());
    EXPECT_TRUE(first.tabContext.isSystemPage);
    // The stamp is in seconds since 1970, so a time taken from the system clock lies far above
    // this bound, while one left near zero fails.
    EXPECT_GT(first.tabStats.lastTimeUpdated, 1.6e9);
}

}  // namespace
}  // namespace tessiva::extension::Store
