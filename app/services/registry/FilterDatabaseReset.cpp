#include "app/services/registry/FilterDatabaseReset.h"

#include "shared/logger/Logger.h"

namespace tessiva::app::services {

runtime::Task<void> FilterDatabaseReset::reset() {
    co_await supervisor_->reset();
    // Built outside the co_await: GCC 12 destroys temporaries of an awaited expression twice.
    runtime::Task<bool> remake = runtime::offload<bool>([manager = manager_] { return manager->ensureFiltersDbExists(true); });
    if (!co_await std::move(remake)) LogError("Reset: the filter database could not be made again");
}

}  // namespace tessiva::app::services
