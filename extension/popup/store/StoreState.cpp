#include "extension/popup/store/StoreState.h"

#include <chrono>

namespace tessiva::extension::Store {

const TabContext& TabContext::empty() {
    static const TabContext context{};
    return context;
}

const State& State::initial() {
    static const State state = [] {
        State s;
        s.tabStats.lastTimeUpdated =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return s;
    }();
    return state;
}

PopupStatus State::popupStatus() const {
    // A launched program is not there for the popup until it answers.
    if (!mainAppRunning || inFlight == InFlightAction::launching) return PopupStatus::mainAppNotRunning;
    if (!xpcAvailable) return PopupStatus::xpcUnavailable;
    switch (onboardingStatus) {
        case OnboardingStatus::unknown: return PopupStatus::normal;
        case OnboardingStatus::notCompleted: return PopupStatus::onboardingNotCompleted;
        case OnboardingStatus::completed: break;
    }
    if (!protectionEnabled) return PopupStatus::protectionDisabled;
    // A report that could not be made says nothing about protection.
    if (lastError && lastError->kind != Error::Kind::reportFailed) return PopupStatus::protectionFailed;
    return PopupStatus::normal;
}

}  // namespace tessiva::extension::Store
