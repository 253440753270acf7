/*
 * Computes the popup's next state and the effects to run from the current state and one action,
 * without doing any input or output itself. reduce() builds a Reducer for a single action and lets
 * std::visit pick the matching overload. Overloads read the old state from before_, write to
 * next_, queue effects with emit() and end in finish() or unchanged(). Most user commands set
 * inFlight, and the matching completion action clears it, which keeps a second command out
 * meanwhile. cancellationCategory() tells the store which effects replace an earlier one of their
 * kind.
 */
#include "extension/popup/store/Reducer.h"

#include <cstdint>
#include <type_traits>

namespace tessiva::extension::Store {

namespace {

using Telemetry::Screen;

constexpr const char* kFixItSettingsPage = "safari_protection";
constexpr const char* kBlockElementMessage = "blockElementPing";

Screen clickScreen(const State& state) {
    return state.hasHealthCheckAttention ? Screen::healthCheckAttention : Screen::main;
}

// Takes the state from before the action, so the click is counted for the screen the user was
// looking at.
Effect click(const State& before, Telemetry::Action action) {
    return effect::SendTelemetry{Telemetry::Event::click(action, clickScreen(before))};
}

// Covers both the switch for the whole protection and the one for a single page, as both use these
// two values.
bool switchingProtection(const State& state) {
    return state.inFlight == InFlightAction::enabling || state.inFlight == InFlightAction::disabling;
}

// The main application sends raw values; negative ones read as huge and are refused.
bool withinRaw(int32_t raw, uint32_t highest) { return static_cast<uint32_t>(raw) <= highest; }

// Sets lastError to the error of a completion (none clears it).
void complete(State& state, std::optional<Error> error) {
    // The action is over whether it worked or not, so the next command is let in either way.
    state.inFlight.reset();
    state.lastError = std::move(error);
}

// Keeps the fact that something failed but replaces the delivered error with the given kind; no
// error stays no error.
std::optional<Error> reducerError(const std::optional<Error>& delivered, Error::Kind kind) {
    if (!delivered) return std::nullopt;
    return Error::of(kind);
}

// Holds one reduction from start to end. It is good for one action, because finish() moves its
// contents out.
class Reducer {
public:
    // before_ is declared ahead of next_, so it is copied before the argument is moved. Swapping
    // the two fields would leave before_ with a moved-from state.
    explicit Reducer(State state) : before_(state), next_(std::move(state)) {}

    Reduction finish() { return Reduction{std::move(next_), std::move(effects_)}; }
    // Gives back the old state with no effects, dropping anything already written to next_ or
    // queued.
    Reduction unchanged() { return Reduction{before_, {}}; }

    Reduction operator()(const action::MainAppRunningChanged& a) {
        // A repeated report of the known value must not start the questions in startOver() again.
        if (a.running == before_.mainAppRunning) return unchanged();
        next_.mainAppRunning = a.running;
        if (a.running) {
            startOver();
        } else {
            // The launched program went away before it answered.
            if (before_.inFlight == InFlightAction::launching) complete(next_, Error::of(Error::Kind::launchFailed));
            emit(effect::RequestToolbarUpdate{});
        }
        return finish();
    }

    // The running state may not have caught up yet: a reachable main program runs.
    Reduction operator()(const action::MainAppLinkRestored&) {
        // There is no check for a repeat here, unlike above: a restored link asks everything
        // afresh even when the program was already known to run.
        next_.mainAppRunning = true;
        startOver();
        return finish();
    }

    Reduction operator()(const action::AppStateChanged& a) {
        const AppStateSnapshot& s = a.snapshot;
        // Even a stale answer proves that the main application can be reached.
        next_.xpcAvailable = true;
        // A launched program that answers is up.
        if (before_.inFlight == InFlightAction::launching) next_.inFlight.reset();
        // Not greater (an older, equal or NaN time) means a stale answer overtaken by a
        // newer one.
        const bool fresh = s.lastCheckTime > before_.lastAppStateTimestamp;
        // With 100 stored, an answer timed 101 is taken, while one timed 100 or 99 leaves the
        // protection flag, the time and the error as they were.
        if (fresh) {
            next_.lastAppStateTimestamp = s.lastCheckTime;
            next_.protectionEnabled = s.isProtectionEnabled;
            next_.lastError.reset();
        }
        // Level and theme are passed on for stale answers too. Level 4 goes through; 5 is refused,
        // and so is -1, which reads as 4294967295.
        if (withinRaw(s.logLevel, 4)) emit(effect::SetLogLevel{static_cast<LogLevel>(s.logLevel)});
        if (withinRaw(s.theme, 2)) emit(effect::SetAppTheme{static_cast<app::Theme>(s.theme)});
        // The toolbar is redrawn only when the answer flipped the protection flag or cleared an
        // error, so routine refreshes cause no redraw.
        if (fresh && (next_.protectionEnabled != before_.protectionEnabled || before_.lastError)) {
            emit(effect::RequestToolbarUpdate{});
        }
        return finish();
    }

    // The theme is not kept in the state; it goes straight out as an effect.
    Reduction operator()(const action::ThemeChanged& a) {
        emit(effect::SetAppTheme{a.theme});
        return finish();
    }

    Reduction operator()(const action::LogLevelChanged& a) {
        emit(effect::SetLogLevel{a.level});
        return finish();
    }

    Reduction operator()(const action::TabContextUpdated& a) {
        next_.tabStats = a.stats;
        next_.tabContext = a.context;
        // Must follow the two assignments above, so that the key belongs to the new tab and not
        // the old one. An empty key, a tab with no site, counts as protected.
        const std::string key = next_.pageKey();
        next_.protectionEnabledForCurrentUrl = key.empty() || !next_.pausedUrls.contains(key);
        return finish();
    }

    Reduction operator()(const action::ToolbarValidationRequested&) {
        emit(effect::RefreshAppState{std::nullopt});
        // Left out while a switch is under way, since the answer could still describe the site as
        // it was before the switch.
        if (!switchingProtection(before_)) emit(effect::RefreshPrereqs{false, before_.tabStats.url});
        return finish();
    }

    Reduction operator()(const action::ProtectionForUrlToggled& a) {
        const std::string key = before_.pageKey();
        // No rule is made for a page that is no site.
        if (before_.inFlight || !before_.tabContext.url || key.empty() || before_.tabContext.isSystemPage)
            return unchanged();
        // The switch is shown at once, before the main application answers: the paused set and the
        // page's flag change here, and inFlight holds until SetFilteringStatusCompleted.
        if (a.on) {
            next_.inFlight = InFlightAction::enabling;
            next_.pausedUrls.erase(key);
            next_.protectionEnabledForCurrentUrl = true;
        } else {
            next_.inFlight = InFlightAction::disabling;
            next_.pausedUrls.insert(key);
            // A paused page shows no blocked counts, so the old ones are cleared right away.
            next_.tabStats.adsBlocked = 0;
            next_.tabStats.trackersBlocked = 0;
            next_.protectionEnabledForCurrentUrl = false;
        }
        emit(effect::SetFilteringStatusForUrl{key, a.on});
        emit(click(before_, Telemetry::Action::protectionPopupClick));
        emit(effect::RequestToolbarUpdate{});
        return finish();
    }

    Reduction operator()(const action::AppStateRefreshSkipped& a) {
        // A refresh skipped for another reason says nothing about the link, so the flag keeps its
        // value.
        if (a.isXpcUnavailable) next_.xpcAvailable = false;
        return finish();
    }

    Reduction operator()(const action::PrereqsRefreshSkipped& a) {
        if (a.isXpcUnavailable) next_.xpcAvailable = false;
        return finish();
    }

    // The result holds either a time or an error. Success does not set the protection flag here:
    // the time goes into a refresh, and the flag changes when that answer arrives as
    // AppStateChanged.
    Reduction operator()(const action::SetProtectionStatusCompleted& a) {
        if (const double* time = std::get_if<double>(&a.result)) {
            complete(next_, std::nullopt);
            emit(effect::RefreshAppState{*time});
        } else {
            complete(next_, std::get<Error>(a.result));
            emit(effect::SendTelemetry{Telemetry::Event::pageView(Screen::failedEnableProtection)});
        }
        return finish();
    }

    Reduction operator()(const action::SetFilteringStatusCompleted& a) {
        // A failure keeps the optimistic pause; the next prerequisites answer puts the
        // main application's view back.
        if (const double* time = std::get_if<double>(&a.result)) {
            complete(next_, std::nullopt);
            // As with the whole protection, the completion time is handed to the refresh that
            // follows.
            emit(effect::RefreshAppState{*time});
        } else {
            complete(next_, std::get<Error>(a.result));
        }
        return finish();
    }

    Reduction operator()(const action::LaunchMainAppCompleted& a) {
        // The program takes seconds to come up: the panel says it is launching until it
        // runs (or the popup is shown afresh).
        if (!a.error && !before_.mainAppRunning) {
            next_.lastError.reset();
            return finish();
        }
        // Reached on an error, or when the program was already known to run; the second case
        // clears both the action and the last error.
        complete(next_, reducerError(a.error, Error::Kind::launchFailed));
        return finish();
    }

    Reduction operator()(const action::RestartMainAppCompleted& a) {
        complete(next_, reducerError(a.error, Error::Kind::restartFailed));
        return finish();
    }

    Reduction operator()(const action::OpenSettingsCompleted& a) {
        complete(next_, reducerError(a.error, Error::Kind::openSettingsFailed));
        // On failure the popup stays open, so the error just stored can be seen.
        if (!a.error) emit(effect::DismissPopover{});
        return finish();
    }

    // Leaves inFlight alone, because BlockElementTapped does not set it. The popup closes only
    // when the page was found.
    Reduction operator()(const action::BlockElementCompleted& a) {
        if (a.pageFound) emit(effect::DismissPopover{});
        return finish();
    }

    Reduction operator()(const action::ReportSiteCompleted& a) {
        // Success brings the address to open. The tab effect is queued ahead of the one that
        // closes the popup.
        if (const std::string* url = std::get_if<std::string>(&a.result)) {
            complete(next_, std::nullopt);
            emit(effect::OpenUrlInNewTab{*url});
            emit(effect::DismissPopover{});
        } else {
            complete(next_, std::get<Error>(a.result));
        }
        return finish();
    }

    Reduction operator()(const action::PrereqsRefreshed& a) {
        next_.xpcAvailable = true;
        next_.onboardingStatus = a.onboardingCompleted ? OnboardingStatus::completed : OnboardingStatus::notCompleted;
        // Runs before the condition below because it changes next_; inside the condition, a short
        // circuit could skip it if the order were changed.
        const bool pausedChanged = reconcilePausedSite(a.tabUrl, a.isFilteringEnabled);
        // The status can differ through the link flag alone, when this answer ends a spell of
        // unavailability. After startOver() the onboarding status is unknown, so the first answer
        // always asks for a toolbar update.
        if (pausedChanged || next_.onboardingStatus != before_.onboardingStatus ||
            next_.popupStatus() != before_.popupStatus()) {
            emit(effect::RequestToolbarUpdate{});
        }
        return finish();
    }

    Reduction operator()(const action::PopupReady& a) {
        // Set before the switch below, as clickScreen(next_) picks the screen from it.
        next_.hasHealthCheckAttention = a.hasHealthCheckAttention;
        // A catch-up answer updates the attention row but is not counted as a page view, since the
        // popup was not opened for it.
        if (!a.forShow) return finish();
        switch (next_.popupStatus()) {
            case PopupStatus::normal: emitPageView(clickScreen(next_)); break;
            case PopupStatus::protectionDisabled: emitPageView(Screen::protectionDisabled); break;
            case PopupStatus::protectionFailed: emitPageView(Screen::failedEnableProtection); break;
            // These three statuses send no page view.
            case PopupStatus::mainAppNotRunning:
            case PopupStatus::xpcUnavailable:
            case PopupStatus::onboardingNotCompleted: break;
        }
        return finish();
    }

    Reduction operator()(const action::PopupOpened&) {
        emit(effect::NotifyWindowOpened{});
        return finish();
    }

    Reduction operator()(const action::PauseTapped&) {
        if (before_.inFlight) return unchanged();
        // The protection flag is left as it is until the main application confirms; only the
        // running action is marked.
        next_.inFlight = InFlightAction::disabling;
        emit(effect::SetProtectionStatus{false});
        emit(click(before_, Telemetry::Action::pauseProtectionPopupClick));
        return finish();
    }

    Reduction operator()(const action::FixItTapped&) {
        if (before_.inFlight) return unchanged();
        // Cleared by OpenSettingsCompleted, the same completion that serves the plain settings
        // button.
        next_.inFlight = InFlightAction::openingSettings;
        emit(effect::OpenSettings{std::string(kFixItSettingsPage)});
        emit(click(before_, Telemetry::Action::fixItPopupClick));
        return finish();
    }

    // Works even while another action is in flight, and marks none of its own.
    Reduction operator()(const action::BlockElementTapped&) {
        emit(effect::DispatchPageScriptMessage{kBlockElementMessage});
        emit(click(before_, Telemetry::Action::blockElementPopupClick));
        return finish();
    }

    Reduction operator()(const action::ReportIssueTapped&) {
        const std::string key = before_.pageKey();
        // A report needs a page with an address and a key to send; without them the tap does
        // nothing.
        if (before_.inFlight || !before_.tabContext.url || key.empty()) return unchanged();
        next_.inFlight = InFlightAction::reporting;
        emit(effect::ReportSite{key});
        emit(click(before_, Telemetry::Action::reportIssueClick));
        return finish();
    }

    Reduction operator()(const action::SettingsTapped&) {
        if (before_.inFlight) return unchanged();
        next_.inFlight = InFlightAction::openingSettings;
        emit(effect::OpenSettings{std::nullopt});
        // A click made on the disabled panel is counted for that screen, and otherwise for the
        // main or attention screen.
        const Screen screen = before_.popupStatus() == PopupStatus::protectionDisabled ? Screen::protectionDisabled
                                                                                       : clickScreen(before_);
        emit(effect::SendTelemetry{Telemetry::Event::click(Telemetry::Action::settingPopupClick, screen)});
        return finish();
    }

    // The button of the information panel does what the panel offers.
    Reduction operator()(const action::InfoButtonTapped&) {
        if (before_.inFlight) return unchanged();
        // The order of these tests matters: each later branch relies on the earlier ones having
        // failed. With the program reachable, onboarding completed and protection on, a stored
        // error leads to a restart, and no error to nothing.
        if (!before_.mainAppRunning || !before_.xpcAvailable) {
            next_.inFlight = InFlightAction::launching;
            emit(effect::LaunchMainApp{});
        } else if (before_.onboardingStatus == OnboardingStatus::unknown) {
            // The onboarding answer has not arrived yet, so it is not known what the button should
            // offer.
            return unchanged();
        } else if (before_.onboardingStatus == OnboardingStatus::notCompleted) {
            next_.inFlight = InFlightAction::openingSettings;
            emit(effect::OpenSettings{std::nullopt});
            emit(click(before_, Telemetry::Action::settingPopupClick));
        } else if (!before_.protectionEnabled) {
            next_.inFlight = InFlightAction::enabling;
            emit(effect::SetProtectionStatus{true});
        } else if (!before_.lastError) {
            return unchanged();
        } else {
            next_.inFlight = InFlightAction::restarting;
            emit(effect::RestartMainApp{});
        }
        return finish();
    }

    Reduction operator()(const action::PopupWillShow&) {
        // A launch that never came up shows its button again.
        if (before_.inFlight == InFlightAction::launching && !before_.mainAppRunning) next_.inFlight.reset();
        // Asked at each showing, whatever action is in flight. The answer returns as PopupReady.
        emit(effect::PreparePopup{});
        return finish();
    }

private:
    // Effects keep the order in which they are queued, and the store starts them in that order.
    void emit(Effect effect) { effects_.push_back(std::move(effect)); }

    // A main program that is (again) there: everything is asked afresh. A launch goes on
    // until the program answers: it runs well before it takes calls.
    void startOver() {
        // Back to unknown until PrereqsRefreshed answers; meanwhile the information button does
        // nothing if the link is up.
        next_.onboardingStatus = OnboardingStatus::unknown;
        next_.lastError.reset();
        next_.xpcAvailable = true;
        emit(effect::RefreshAppState{std::nullopt});
        emit(effect::RefreshPrereqs{true, before_.tabStats.url});
        // The attention row too: what needs the user's attention may have changed.
        emit(effect::PreparePopup{false});
    }
    void emitPageView(Screen screen) { emit(effect::SendTelemetry{Telemetry::Event::pageView(screen)}); }

    // Brings the paused set in line with the main application's answer for one page,
    // unless the user's own switch is still on its way. True when the set changed.
    bool reconcilePausedSite(const std::string& url, bool filteringEnabled) {
        // An answer that arrives during a switch may predate it, and taking it would undo what the
        // user has just chosen.
        if (switchingProtection(next_) || url.empty()) return false;
        // Both calls return whether the set changed. Filtering reported off for a page not yet
        // paused inserts it and gives true; the same report again gives false.
        const bool changed = filteringEnabled ? next_.pausedUrls.erase(url) : next_.pausedUrls.insert(url);
        if (!changed) return false;
        // Without a page in the tab context, the tab counters' address stands for it.
        const std::string current = next_.tabContext.url ? *next_.tabContext.url : next_.tabStats.url;
        // An answer for another page changes the set but not the flag of the page now in the tab.
        if (current == url) next_.protectionEnabledForCurrentUrl = filteringEnabled;
        return true;
    }

    // Const, so that overloads can compare against the old state after changing next_.
    const State before_;
    State next_;
    std::vector<Effect> effects_;
};

}  // namespace

// Takes the state by value, so the caller's copy is untouched and can be compared with the result.
Reduction reduce(State state, const Action& action) {
    Reducer reducer(std::move(state));
    return std::visit(reducer, action);
}

// An effect with a category gives way to a newer one of the same category. An empty result means
// it runs to its end, as telemetry and toolbar updates do.
std::optional<CancellationCategory> cancellationCategory(const Effect& effect) {
    return std::visit(
        [](const auto& e) -> std::optional<CancellationCategory> {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, effect::SetProtectionStatus>) return CancellationCategory::protectionStatus;
            else if constexpr (std::is_same_v<E, effect::SetFilteringStatusForUrl>) return CancellationCategory::filteringStatus;
            else if constexpr (std::is_same_v<E, effect::RefreshAppState>) return CancellationCategory::appStateRefresh;
            else if constexpr (std::is_same_v<E, effect::RefreshPrereqs>) return CancellationCategory::prereqsRefresh;
            else if constexpr (std::is_same_v<E, effect::OpenSettings>) return CancellationCategory::settings;
            else if constexpr (std::is_same_v<E, effect::ReportSite>) return CancellationCategory::report;
            else if constexpr (std::is_same_v<E, effect::LaunchMainApp>) return CancellationCategory::launch;
            else if constexpr (std::is_same_v<E, effect::RestartMainApp>) return CancellationCategory::restart;
            else if constexpr (std::is_same_v<E, effect::PreparePopup>) {
                // A catch-up never cancels the showing popup's own question.
                if (!e.forShow) return std::nullopt;
                // So a newer showing replaces the question of an earlier one, while the catch-up
                // queued by startOver() runs beside it.
                return CancellationCategory::preparePopup;
            }
            else return std::nullopt;
        },
        effect);
}

}  // namespace tessiva::extension::Store
