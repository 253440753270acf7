#pragma once

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

// The Safari update: from the filter-list manager's active rules to reloaded content
// blockers. Every change that can alter the active rules asks for one.
class SafariFiltersUpdater : public virtual RestartableService {
public:
    // Returns at once; a burst of requests gives one run over the latest state.
    virtual void requestUpdate() = 0;
};

}  // namespace tessiva::app
