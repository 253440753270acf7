#pragma once

#include <memory>

#include "app/core/lifecycle/AppReset.h"
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "flm/client/FLM.h"

namespace tessiva::app::services {

// The filters' part of the application reset: the supervisor removes the database folder
// and the blocker rule files; the manager, which still has the removed database open,
// then makes its database again from the seed, so filters work at once afterwards.
class FilterDatabaseReset final : public FiltersSupervisorResetting {
public:
    FilterDatabaseReset(std::shared_ptr<FiltersSupervisorImpl> supervisor, std::shared_ptr<flm::FLM> manager)
        : supervisor_(std::move(supervisor)), manager_(std::move(manager)) {}
    runtime::Task<void> reset() override;

private:
    std::shared_ptr<FiltersSupervisorImpl> supervisor_;
    std::shared_ptr<flm::FLM> manager_;
};

}  // namespace tessiva::app::services
