#pragma once

#include <memory>
#include <stdexcept>

#include "extension/host/MainAppApi.h"
#include "extension/host/SafariApiInteractor.h"

namespace tessiva::extension {

// A reply that carried neither its value nor an error.
class SafariApiInteractorError : public std::runtime_error {
public:
    enum class Code { bothReplyParamsAreNil, objectDeinited };
    explicit SafariApiInteractorError(Code code)
        : std::runtime_error(code == Code::bothReplyParamsAreNil ? "The reply carried neither a value nor an error"
                                                                 : "The object is gone"),
          code(code) {}
    Code code;
};

// The main application's API as awaitable operations: each sends one call to the client
// and resumes its caller once, when the reply runs, with the value or by throwing the
// reply's error unchanged (the client's linkTimeout when the main application was not
// reached).
class SafariApiInteractorImpl final : public SafariApiInteractor {
public:
    explicit SafariApiInteractorImpl(std::shared_ptr<ExtensionSafariApiClientManager> safariApi)
        : safariApi_(std::move(safariApi)) {}

    runtime::Task<app::EBAAppState> appStateAfter(double after) override;
    runtime::Task<app::EBAAppState> appState() override;
    runtime::Task<app::EBACurrentFilteringState> getCurrentFilteringState(std::string url) override;
    runtime::Task<bool> getExtraState(std::string url) override;
    runtime::Task<bool> popupPresentationState() override;
    runtime::Task<bool> isOnboardingCompleted() override;
    runtime::Task<double> setProtectionStatus(bool enabled) override;
    runtime::Task<double> setFilteringStatusWithUrl(std::string url, bool isEnabled) override;
    runtime::Task<void> addRule(std::string rule, std::string pageUrl) override;
    runtime::Task<std::string> reportSite(std::string url) override;
    runtime::Task<void> openSafariSettings() override;
    runtime::Task<void> telemetryPageViewEvent(Telemetry::Screen screen) override;
    runtime::Task<void> telemetryActionEvent(Telemetry::Action action, Telemetry::Screen screen) override;
    runtime::Task<void> notifyWindowOpened() override;

private:
    std::shared_ptr<ExtensionSafariApiClientManager> safariApi_;
};

}  // namespace tessiva::extension
