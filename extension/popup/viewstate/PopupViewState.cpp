/*
 * Translates the store's states into the fields the popup shows and carries the popup's actions
 * back to the store. make creates the object and starts a task on the main executor, which applies
 * the current state first and then each one that follows. send does not touch the fields itself:
 * what an action changes comes back as a new state through apply. The object has to be owned by a
 * shared_ptr before observing starts.
 */
#include "extension/popup/viewstate/PopupViewState.h"

#include <asio/system_error.hpp>

#include "extension/popup/strings/PopupStrings.h"

namespace tessiva::extension {

using namespace Store;

std::shared_ptr<PopupViewState> PopupViewState::make(std::shared_ptr<PopupStore> store, runtime::Executor mainExecutor,
                                                     bool canReportIssue) {
    std::shared_ptr<PopupViewState> viewState(
        new PopupViewState(std::move(store), std::move(mainExecutor), canReportIssue));
    // Not possible in the constructor: weak_from_this yields an empty pointer until a shared_ptr
    // owns the object, and the task would end at its first lock.
    viewState->startObserving();
    return viewState;
}

PopupViewState::PopupViewState(std::shared_ptr<PopupStore> store, runtime::Executor mainExecutor, bool canReportIssue)
    : canReportIssue_(canReportIssue), store_(std::move(store)), mainExecutor_(std::move(mainExecutor)) {}

PopupViewState::~PopupViewState() { stopObserving(); }

// Two statuses lead to one layout: an app that is not running and one that cannot be reached over
// XPC both ask the user to launch it.
PopupLayout PopupViewState::layout(const State& state) {
    switch (state.popupStatus()) {
        case PopupStatus::mainAppNotRunning:
        case PopupStatus::xpcUnavailable: return PopupLayout::brakvelNotLaunched;
        case PopupStatus::onboardingNotCompleted: return PopupLayout::onboardingWasntCompleted;
        case PopupStatus::protectionDisabled: return PopupLayout::protectionIsDisabled;
        case PopupStatus::protectionFailed: return PopupLayout::somethingWentWrong;
        case PopupStatus::normal: return PopupLayout::domain;
    }
    // Only a value outside the enumeration gets here.
    return PopupLayout::domain;
}

namespace {

// The failure of what the panel's own button does: the only one the panel reports.
std::optional<Error::Kind> panelFailure(PopupLayout layout) {
    switch (layout) {
        case PopupLayout::brakvelNotLaunched: return Error::Kind::launchFailed;
        case PopupLayout::onboardingWasntCompleted: return Error::Kind::openSettingsFailed;
        case PopupLayout::protectionIsDisabled: return Error::Kind::protectionToggleFailed;
        case PopupLayout::somethingWentWrong: return Error::Kind::restartFailed;
        case PopupLayout::domain: break;
    }
    return std::nullopt;
}

}  // namespace

InfoViewState PopupViewState::popupStateValue(const State& state) {
    // Comes first, so a retry shows as loading even while the previous error is still in the
    // state.
    if (state.inFlight) return InfoViewState::loading;
    // With everything up, an error keeps the site panel in place.
    if (state.mainAppRunning && state.xpcAvailable && state.protectionEnabled &&
        state.onboardingStatus == OnboardingStatus::completed) {
        return InfoViewState::base;
    }
    // A site switch that failed while the program went away is no failed launch.
    const auto failure = panelFailure(layout(state));
    // With the launch panel up, `launchFailed` gives error, while `protectionToggleFailed` leaves
    // the panel at rest.
    return state.lastError && failure && state.lastError->kind == *failure ? InfoViewState::error : InfoViewState::base;
}

void PopupViewState::addObserver(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

void PopupViewState::startObserving() {
    // The task holds the view state weakly: dropping the view state ends it.
    observationTask_ = runtime::spawn(mainExecutor_, observe(weak_from_this(), store_));
}

void PopupViewState::stopObserving() {
    // Resetting afterwards makes a second call harmless: it finds no task.
    if (observationTask_) observationTask_->cancel();
    observationTask_.reset();
}

// Takes its pointers by value, so the coroutine's frame owns them across every wait. The view
// state is locked only to apply a state, never during a wait, so that the task does not keep it
// alive.
runtime::Task<void> PopupViewState::observe(std::weak_ptr<PopupViewState> weak, std::shared_ptr<PopupStore> store) {
    const State current = co_await store->state();
    // Applied before subscribing, so the fields are filled without waiting for a change.
    if (auto viewState = weak.lock()) {
        viewState->apply(current);
    } else {
        co_return;
    }
    StateSubscription states = co_await store->states();
    for (;;) {
        std::optional<State> next;
        try {
            next = co_await states.next();
        } catch (const asio::system_error&) {
            co_return;  // cancelled while waiting
        }
        // An empty result means that the stream of states has ended.
        if (!next) co_return;
        // A state may arrive although the task has been cancelled meanwhile; it must not be
        // applied.
        const bool cancelled = co_await runtime::isCancelled();
        if (cancelled) co_return;
        auto viewState = weak.lock();
        if (!viewState) co_return;
        viewState->apply(*next);
    }
}

// Copies one state into the fields. Layout and panel state are derived from the same `state`, so
// they agree once this returns.
void PopupViewState::apply(const State& state) {
    // A page without a domain shows a general title in its place.
    assign(domain_, state.tabContext.domain.empty() ? localized::base::item_title_secure_page()
                                                    : state.tabContext.domain);
    assign(isSystemPage_, state.tabContext.isSystemPage);
    assign(hasHealthCheckAttention_, state.hasHealthCheckAttention);
    assign(isOnboardingCompleted_, state.onboardingStatus == OnboardingStatus::completed);
    assign(popupLayout_, layout(state));
    assign(popupState_, popupStateValue(state));
    // A switch that reports programmatic changes writes back here; that is no toggle.
    isUpdatingFromStore_ = true;
    assign(isProtectionEnabledForUrl_, state.protectionEnabledForCurrentUrl);
    // Cleared right after the one field the switch writes back, so the flag covers only what
    // happens during that assignment.
    isUpdatingFromStore_ = false;
    assign(adsBlocked_, state.tabStats.adsBlocked);
    assign(trackersBlocked_, state.tabStats.trackersBlocked);
}

// Returns without waiting for the store. The task gets its own reference to the store and the
// action, so it does not need the view state to finish.
void PopupViewState::send(Action action) { runtime::spawn(mainExecutor_, forward(store_, std::move(action))); }

runtime::Task<void> PopupViewState::forward(std::shared_ptr<PopupStore> store, Action action) {
    co_await store->send(std::move(action));
}

// The time is taken at the call, not when the store gets to the action.
void PopupViewState::popupDidAppear() { send(action::PopupOpened{std::chrono::system_clock::now()}); }

// Applies the same rule as the binding in the popup's site panel, for a switch that writes to the
// view state directly.
void PopupViewState::siteSwitchWritten(bool on) {
    if (isUpdatingFromStore_) return;
    send(action::ProtectionForUrlToggled{on});
}

}  // namespace tessiva::extension
