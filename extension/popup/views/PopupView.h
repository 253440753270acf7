#pragma once

#include <functional>
#include <memory>
#include <string>

#include "extension/designsystem/ViewNode.h"
#include "extension/popup/store/StoreAction.h"
#include "extension/popup/viewstate/PopupPresentation.h"

namespace tessiva::extension {

class PopupViewState;

// What the popup's view reads of the view state, copied for one build.
struct PopupViewInputs {
    PopupLayout popupLayout = PopupLayout::domain;
    InfoViewState popupState = InfoViewState::base;
    bool isOnboardingCompleted = false;
    std::string domain;
    bool isSystemPage = false;
    bool hasHealthCheckAttention = false;
    bool isProtectionEnabledForUrl = true;
    int64_t adsBlocked = 0;
    int64_t trackersBlocked = 0;
    // Whether "Report an issue" is offered.
    bool canReportIssue = true;
    // The locale of the counters; empty: the current one.
    std::string locale;

    static PopupViewInputs from(const PopupViewState& viewState);
};

// Where the view's taps go.
struct PopupViewActions {
    // Hands one action to the store; returns at once.
    std::function<void(Store::Action)> send;
    // Read when the site switch writes: a write while true is dropped.
    std::function<bool()> isUpdatingFromStore;

    // Sends through the view state, asking it whether a store state is being applied.
    static PopupViewActions over(std::shared_ptr<PopupViewState> viewState);
};

// The popup: header and one of five layouts, 320 wide.
designsystem::Node popupView(const PopupViewInputs& inputs, const PopupViewActions& actions);

}  // namespace tessiva::extension
