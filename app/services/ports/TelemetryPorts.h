#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "shared/telemetry/TelemetryModel.h"

namespace tessiva::app::services {

// Posts one page view or custom event when the user allows telemetry; failures stay inside.
class TelemetrySender {
public:
    virtual ~TelemetrySender() = default;
    virtual runtime::Task<void> sendEvent(telemetry::Event event) = 0;
};

enum class ABTestOption { optA, optB, notInTest };
// Experiment name to option, in the storage's order.
using ABTestAssignments = std::vector<std::pair<std::string, ABTestOption>>;

class ABTestsStorage {
public:
    virtual ~ABTestsStorage() = default;
    virtual runtime::Task<ABTestAssignments> allTests() = 0;
    // The developer configuration's "ab_tests".
    virtual runtime::Task<ABTestAssignments> loadDevConfigOverrides() = 0;
};

}  // namespace tessiva::app::services
