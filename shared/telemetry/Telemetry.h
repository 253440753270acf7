#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/telemetry/TelemetryModel.h"

namespace tessiva {

// An HTTP request the caller sends with its own session.
struct TelemetryRequest {
    std::string url;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double timeoutInterval = 0;
};

// Builds the bodies and requests of the two telemetry calls for one installation and
// reads the session-start answer. It sends nothing itself.
class Telemetry {
public:
    Telemetry(std::string syntheticId, telemetry::AppType appType, std::string appVersion,
              telemetry::UserAgent userAgent = telemetry::UserAgent::process());

    const std::string& syntheticId() const { return syntheticId_; }
    telemetry::AppType appType() const { return appType_; }
    const std::string& appVersion() const { return appVersion_; }

    // Eight characters of "abcdef123456789" derived from the seed.
    static std::string createSyntheticId(const std::string& seed);

    std::optional<std::string> eventJSONData(const telemetry::Event& event, const telemetry::Props& props) const;
    std::optional<std::string> startSessionEventJSONData(const telemetry::Props& props,
                                                         const std::map<telemetry::Experiment, std::string>& tests) const;

    std::optional<TelemetryRequest> eventRequest(const std::string& url, const telemetry::Event& event,
                                                 const telemetry::Props& props, double timeoutInterval) const;
    std::optional<TelemetryRequest> startSessionEventRequest(const std::string& url, const telemetry::Props& props,
                                                             const std::map<telemetry::Experiment, std::string>& tests,
                                                             double timeoutInterval) const;

    // Throws the reading error of a malformed answer; absent versions are left out.
    std::map<telemetry::Experiment, telemetry::ExperimentVersion> parseStartSessionResponse(
        const std::string& bytes) const;

private:
    telemetry::EventInfo baseInfo(const telemetry::Props& props) const;
    std::optional<std::string> encode(const telemetry::EventInfo& info) const;
    static TelemetryRequest request(const std::string& url, std::string body, double timeoutInterval);

    std::string syntheticId_;
    telemetry::AppType appType_;
    std::string appVersion_;
    telemetry::UserAgent userAgent_;
};

}  // namespace tessiva
