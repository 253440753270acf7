#pragma once

#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// Whether the iCloud Private Relay hosts are blocked by the user's name resolution.
class ICloudDomainBlockageChecking {
public:
    virtual ~ICloudDomainBlockageChecking() = default;
    // True when a control host resolved and a relay host is sinkholed or hidden; false
    // whenever the check cannot decide. Never throws.
    virtual runtime::Task<bool> isICloudDomainBlocked() = 0;
};

}  // namespace tessiva::app
