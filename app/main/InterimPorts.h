#pragma once

#include <memory>
#include <string>

#include "app/core/updater/AppUpdater.h"
#include "app/services/ports/SupportReports.h"
#include "app/services/ports/TelemetryPorts.h"

namespace tessiva::app {

// The smallest forms of parts this build does not have yet, each saying so once in the
// log: they keep the start-up and the pages going and never claim work they did not do.

// Page telemetry: nothing is sent.
class UnsentTelemetry final : public services::TelemetrySender {
public:
    runtime::Task<void> sendEvent(telemetry::Event event) override;
};

// No experiments run.
class NoABTests final : public services::ABTestsStorage {
public:
    runtime::Task<services::ABTestAssignments> allTests() override;
    runtime::Task<services::ABTestAssignments> loadDevConfigOverrides() override;
};

// Updates come from the system's packages: a check finds nothing and says why.
class PackageManagedUpdates final : public AppUpdater {
public:
    PackageManagedUpdates();
    std::string availableVersion() const override { return {}; }
    std::shared_ptr<UpdaterController> updaterController() const override { return controller_; }

private:
    std::shared_ptr<UpdaterController> controller_;
};

// Support reports that cannot be made yet: every request fails with that reason.
class UnavailableSupportReports final : public services::SupportReports {
public:
    runtime::Task<std::string> applicationState() override;
    runtime::Task<void> exportLogs(std::string state, std::string path) override;
    runtime::Task<void> sendFeedback(services::FeedbackMessage message, std::string state) override;
    runtime::Task<std::optional<std::string>> reportSiteURL(std::string source) override;
};

// Logs `text` at warning level the first time it is called with it.
void logOnce(const std::string& text);

}  // namespace tessiva::app
