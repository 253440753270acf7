#pragma once

#include "extension/host/MainAppDiscovery.h"
#include "extension/host/SafariApiInteractor.h"

namespace tessiva::extension {

// Stands where the link to the main application is not part of this build: every
// call fails with the link-timeout error, as when the main application cannot be
// reached, and the first call says so in the log.
class UnlinkedSafariApiInteractor final : public SafariApiInteractor {
public:
    runtime::Task<double> setProtectionStatus(bool enabled) override;
    runtime::Task<double> setFilteringStatusWithUrl(std::string url, bool isEnabled) override;
    runtime::Task<app::EBAAppState> appState() override;
    runtime::Task<app::EBAAppState> appStateAfter(double after) override;
    runtime::Task<bool> isOnboardingCompleted() override;
    runtime::Task<app::EBACurrentFilteringState> getCurrentFilteringState(std::string url) override;
    runtime::Task<std::string> reportSite(std::string url) override;
    runtime::Task<bool> popupPresentationState() override;
    runtime::Task<void> telemetryPageViewEvent(Telemetry::Screen screen) override;
    runtime::Task<void> telemetryActionEvent(Telemetry::Action action, Telemetry::Screen screen) override;
    runtime::Task<void> notifyWindowOpened() override;
    runtime::Task<bool> getExtraState(std::string url) override;
    runtime::Task<void> addRule(std::string rule) override;
};

// Stands where finding the main application is not part of this build: opening
// anything fails as when no application is registered.
class UnlinkedMainAppDiscovery final : public MainAppDiscovery {
public:
    void launchMainApp() override;
    runtime::Task<void> open(std::string url, OpenConfiguration configuration) override;
};

}  // namespace tessiva::extension
