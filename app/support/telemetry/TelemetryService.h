#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/core/network/NetworkManager.h"
#include "app/support/telemetry/ABTests.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Runtime.h"
#include "shared/telemetry/Telemetry.h"

namespace tessiva::app {

namespace TelemetryEvents {
struct Pageview {
    std::string name;
    std::optional<std::string> refName;
};
struct CustomEvent {
    std::string name;
    std::optional<std::string> refName;
    std::optional<std::string> action;
    std::optional<std::string> label;
};
using Event = std::variant<Pageview, CustomEvent>;
}  // namespace TelemetryEvents

// The installation's synthetic id: 8 characters of "abcdef123456789", kept under
// "telemetryId"; a stored value of another form is replaced.
std::string loadOrCreateSyntheticId(platform::UserDefaults& defaults);
std::string generateSyntheticId();

// Reports session starts and events to the telemetry endpoint, only with the user's
// consent ("allowTelemetry"); nothing is queued or retried.
class TelemetryServiceImpl {
public:
    struct Dependencies {
        std::shared_ptr<NetworkManager> network;
        std::shared_ptr<platform::UserDefaults> defaults;
        std::shared_ptr<ABTests::StorageImpl> abTests;
        std::shared_ptr<runtime::Clock> clock;
        std::shared_ptr<const Telemetry> client;
        // The endpoint's origin; nothing when none is configured.
        std::function<std::optional<std::string>()> baseURL;
        std::function<bool()> isDarkMode;
    };
    explicit TelemetryServiceImpl(Dependencies dependencies);

    runtime::Task<void> startSession();
    runtime::Task<void> sendEvent(TelemetryEvents::Event event);

    std::optional<NetworkRequest> eventRequest(const TelemetryEvents::Event& event) const;
    std::optional<NetworkRequest> startSessionRequest(const std::map<telemetry::Experiment, std::string>& tests) const;
    telemetry::Theme currentTheme() const;
    telemetry::RetentionCohort retentionCohort() const;

private:
    runtime::Task<std::optional<std::string>> send(NetworkRequest request, std::string function, int line);
    telemetry::Props makeProps() const;
    bool allowed() const;

    Dependencies deps_;
};

}  // namespace tessiva::app
