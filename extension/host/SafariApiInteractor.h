#pragma once

#include <string>

#include "app/storage/state/ExtensionStateObjects.h"
#include "extension/host/PopupTelemetry.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::extension {

// The extension's calls of the main application's API: each operation makes exactly
// one call and gives the reply's value. A failed reply or transport throws (an
// ExtensionSafariApiClientErrorCode, or the main application's own error). Calls do
// not react to cancellation: they end when the main application answers or the link
// fails.
class SafariApiInteractor {
public:
    virtual ~SafariApiInteractor() = default;

    // Both answer the main application's clock when it answered, seconds since 1970.
    virtual runtime::Task<double> setProtectionStatus(bool enabled) = 0;
    virtual runtime::Task<double> setFilteringStatusWithUrl(std::string url, bool isEnabled) = 0;

    virtual runtime::Task<app::EBAAppState> appState() = 0;
    // The main application takes the time stamp but answers its current state.
    virtual runtime::Task<app::EBAAppState> appStateAfter(double after) = 0;
    virtual runtime::Task<bool> isOnboardingCompleted() = 0;
    virtual runtime::Task<app::EBACurrentFilteringState> getCurrentFilteringState(std::string url) = 0;
    // The address of the report page to open.
    virtual runtime::Task<std::string> reportSite(std::string url) = 0;
    // Whether the main application's health check wants the user's attention.
    virtual runtime::Task<bool> popupPresentationState() = 0;
    // Opens the browser's settings of the product's first blocker that is off.
    virtual runtime::Task<void> openSafariSettings() = 0;
    virtual runtime::Task<void> telemetryPageViewEvent(Telemetry::Screen screen) = 0;
    virtual runtime::Task<void> telemetryActionEvent(Telemetry::Action action, Telemetry::Screen screen) = 0;
    virtual runtime::Task<void> notifyWindowOpened() = 0;
    // Whether the companion script runs on the page.
    virtual runtime::Task<bool> getExtraState(std::string url) = 0;
    // Adds a rule that the element picker made on the page at `pageUrl` to the user rules.
    virtual runtime::Task<void> addRule(std::string rule, std::string pageUrl) = 0;
};

}  // namespace tessiva::extension
