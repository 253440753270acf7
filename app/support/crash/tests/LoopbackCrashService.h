#pragma once

#include "app/support/crash/CrashReportUtilities.h"
#include "platform/crash/tests/LoopbackCrashCollector.h"

namespace tessiva::testing {

// A loopback crash-report service and the settings that point the product at it.
class LoopbackCrashService : public LoopbackCrashCollector {
public:
    LoopbackCrashService() : LoopbackCrashCollector("/store") {}
    app::CrashServiceSettings settings() const { return {url(), "secret-key"}; }
};

}  // namespace tessiva::testing
