#pragma once

#include "app/core/async/RestartableService.h"

namespace tessiva::app {

// The Safari update: from the filter-list manager's active rules to reloaded content
// blockers. Every change that can alter the active rules asks for one.
class SafariFiltersUpdater : public virtual RestartableService {
public:
    // Returns at once; a burst of requests gives one run over the latest state.
    virtual void requestUpdate() = 0;
    // From the begin of a filter database transaction to its commit or rollback: no run
    // may read what the transaction has not committed, so requests wait for the release
    // and a run under way is cancelled and made again after it.
    virtual void holdForTransaction() = 0;
    virtual void releaseAfterTransaction() = 0;
};

}  // namespace tessiva::app
