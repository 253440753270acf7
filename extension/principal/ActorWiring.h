#pragma once

#include <memory>

#include "extension/events/ExternalEventsAdapter.h"
#include "extension/principal/FacadeWindows.h"
#include "extension/principal/HostActors.h"
#include "extension/stats/BlockingStatsReporter.h"
#include "extension/stats/PerTabStatsTracker.h"
#include "extension/toolbar/ToolbarValidation.h"

namespace tessiva::extension {

struct ActorServices {
    std::shared_ptr<PerTabStatsTracker> tracker;
    std::shared_ptr<BlockingStatsReporter> reporter;
    std::shared_ptr<ToolbarValidation> validation;
    // Toolbar validation runs here (the main actor).
    runtime::Executor mainExecutor;
    std::shared_ptr<runtime::Clock> clock = runtime::Clock::system();
};

// The handler's calls of the actors, each started as a task of its own.
HostActors wireActors(ActorServices services);

}  // namespace tessiva::extension
