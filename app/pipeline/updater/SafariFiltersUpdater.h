#pragma once

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

// The Safari update: every request leads, after a short delay, to one run from the
// active rules to reloaded content blockers. Requests made before start() are kept
// and run once the updater starts.
class SafariFiltersUpdater : public virtual RestartableService {
public:
    virtual void requestUpdate() = 0;
};

}  // namespace tessiva::app
