/*
 * Looks up the base locations of three services, first in the developer configuration and then in
 * a JSON file. Each public getter hands its own slot, property and key to resolve, which searches
 * once per slot and afterwards returns the stored result. Values from both sources must pass
 * isServiceURL. A search that finds nothing is remembered too, so a later change of either source
 * has no effect on this object.
 */
#include "app/core/backend/ServiceEndpoints.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "app/core/urlschemes/UrlComponents.h"
#include "platform/bundle/Bundle.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

ServiceEndpoints::ServiceEndpoints(std::filesystem::path deploymentFile, DeveloperConfig& config)
    : deploymentFile_(std::move(deploymentFile)), config_(config) {}

ServiceEndpoints& ServiceEndpoints::shared() {
    // The object is never deleted, so it stays usable while other statics are destroyed at exit.
    static ServiceEndpoints* const endpoints =
        new ServiceEndpoints(platform::Bundle::main().resourcePath() / "Endpoints.json", DeveloperConfig::shared());
    return *endpoints;
}

bool ServiceEndpoints::isServiceURL(const std::string& text) {
    const auto components = UrlComponents::parse(text);
    return components && components->host && !components->host->empty() &&
           (components->scheme == "http" || components->scheme == "https");
}

std::optional<std::string> ServiceEndpoints::resolve(Slot& slot, DevConfigProperty property, const char* propertyName,
                                                     const char* deploymentKey) {
    // Callers that arrive during the first search wait for it to end, so the value is complete
    // when it is read below.
    std::call_once(slot.once, [&] {
        if (auto override = config_.string(property)) {
            if (isServiceURL(*override)) {
                slot.value = *override;
                return;
            }
            // A bad override is logged but does not end the search: the deployment file is tried
            // next.
            LogError(fmt::format("Invalid devConf value for {}: {}", propertyName, *override));
        }
        // Malformed JSON makes parse throw; it is caught here, so the search ends like one without
        // a value.
        try {
            std::ifstream in(deploymentFile_);
            if (in) {
                const auto json = nlohmann::json::parse(in);
                // The order matters: on a const object, operator[] needs an existing key, and
                // get<std::string> throws for another type.
                if (json.is_object() && json.contains(deploymentKey) && json[deploymentKey].is_string() &&
                    isServiceURL(json[deploymentKey].get<std::string>())) {
                    slot.value = json[deploymentKey].get<std::string>();
                    return;
                }
            }
        } catch (const std::exception& error) {
            LogError(fmt::format("Cannot read {}: {}", deploymentFile_.string(), error.what()));
        }
        LogWarn(fmt::format("No location configured for {}: its requests are not made", propertyName));
    });
    return slot.value;
}

std::optional<std::string> ServiceEndpoints::backendBaseURL() {
    return resolve(backend_, DevConfigProperty::backendApiUrl, "backendApiUrl", "backendURL");
}

std::optional<std::string> ServiceEndpoints::reportsBaseURL() {
    return resolve(reports_, DevConfigProperty::reportsApiUrl, "reportsApiUrl", "reportsURL");
}

std::optional<std::string> ServiceEndpoints::telemetryBaseURL() {
    return resolve(telemetry_, DevConfigProperty::telemetryApiUrl, "telemetryApiUrl", "telemetryURL");
}

}  // namespace tessiva::app
