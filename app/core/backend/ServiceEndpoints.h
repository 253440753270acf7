#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "app/core/devconfig/DeveloperConfig.h"

namespace tessiva::app {

// Where the backend, the issue-report links and telemetry live. A valid developer
// configuration value ("backend_api_url", "reports_api_url", "telemetry_api_url") wins
// over the deployment settings in the bundle's resources ("Endpoints.json": "backendURL",
// "reportsURL", "telemetryURL"); with neither there is no location, and one log line
// says so. Each location is resolved once, at its first use.
class ServiceEndpoints {
public:
    ServiceEndpoints(std::filesystem::path deploymentFile, DeveloperConfig& config);
    // The process's endpoints: the bundle's deployment settings and the system's
    // developer configuration.
    static ServiceEndpoints& shared();

    std::optional<std::string> backendBaseURL();
    std::optional<std::string> reportsBaseURL();
    std::optional<std::string> telemetryBaseURL();

    // An absolute http or https location with a host.
    static bool isServiceURL(const std::string& text);

private:
    struct Slot {
        std::once_flag once;
        std::optional<std::string> value;
    };
    std::optional<std::string> resolve(Slot& slot, DevConfigProperty property, const char* propertyName,
                                       const char* deploymentKey);

    std::filesystem::path deploymentFile_;
    DeveloperConfig& config_;
    Slot backend_, reports_, telemetry_;
};

}  // namespace tessiva::app
