/*
 * Builds a working filters stack for tests: a real manager and supervisor share one database,
 * while the Safari storage, Safari updater and event bus are fakes. The constructor makes the
 * manager first, because the update service and the supervisor both take it. Tests then drive
 * `supervisor`, or ask `manager` about the database directly.
 */
#pragma once

// The filters supervisor over the filter-list manager client and the bundled framework
// library, on a database in a temporary group folder.
#include "app/pipeline/supervisor/FiltersSupervisorImpl.h"
#include "app/pipeline/supervisor/tests/LibraryManager.h"
#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/update/FiltersUpdateService.h"
#include "app/settingsexchange/tests/ExchangeFakes.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::exchange_fakes {

struct RealFilters {
    // `files`: the file steps of the database's transactions, for tests that make one fail.
    explicit RealFilters(Stores& stores, flm::FileOperations files = flm::FileOperations::real()) {
        using namespace test_fakes;
        manager = libraryManager(group.path() / "filters", TESSIVA_FLM_SEED_DIR, "http://127.0.0.1:9/filters.json",
                                 clock, std::move(files));
        FiltersSupervisorDependencies d;
        // Both Safari fakes write to the one `journal`.
        d.safariFiltersStorage = std::make_shared<FakeSafariFiltersStorage>(journal);
        d.safariFiltersUpdater = std::make_shared<FakeSafariUpdater>(journal);
        d.filtersUpdateService = std::make_shared<FiltersUpdateServiceImpl>(
            manager, std::make_shared<FiltersUpdateModeProviderImpl>(stores.settings));
        d.filtersManager = manager;
        d.userSettingsService = stores.service;
        d.eventBus = std::make_shared<RecordingEventBus>();
        d.mailFiltersUpdater = std::make_shared<MailFiltersUpdaterNoOp>();
        FiltersSupervisorEnvironment e;
        e.groupRoot = group.path();
        // Fixed, so results don't depend on the language of the machine running the tests.
        e.preferredLanguages = [] { return std::set<std::string>{"en"}; };
        e.developerNumber = [](DevConfigProperty) { return std::nullopt; };
        e.clock = clock;
        supervisor = FiltersSupervisorImpl::create(std::move(d), std::move(e));
    }

    // Declared first so that it is destroyed last: members go in reverse order, so this struct
    // drops its supervisor and manager pointers before the folder of their database.
    tessiva::testing::TempDir group{"exchange-flm"};
    std::shared_ptr<runtime::ManualClock> clock = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<test_fakes::Journal> journal = std::make_shared<test_fakes::Journal>();
    std::shared_ptr<flm::FLM> manager;
    std::shared_ptr<FiltersSupervisorImpl> supervisor;
};

}  // namespace tessiva::app::exchange_fakes
