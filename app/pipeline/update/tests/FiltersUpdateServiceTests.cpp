// The update mode and the periods handed to the filter-list manager; the real manager
// honours the developer configuration's periods through the supervisor.
#include <gtest/gtest.h>

#include "app/pipeline/supervisor/tests/PipelineFakes.h"
#include "app/pipeline/supervisor/tests/SupervisorTestSupport.h"
#include "app/pipeline/update/FiltersUpdateService.h"

namespace tessiva::app {
namespace {

using namespace test_fakes;
using Entries = std::vector<std::string>;

// One row of the table: the two settings, the mode they must give and the exact calls the manager
// must receive.
struct ModeCase {
    const char* name;
    bool automatic;
    bool realTime;
    std::optional<bool> mode;
    Entries calls;  // after start() and rescheduleUpdates()
    // Makes GoogleTest print the case's name in its messages instead of the raw bytes of the
    // struct.
    friend void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }
};

class FiltersUpdateServiceTest : public ::testing::TestWithParam<ModeCase> {
protected:
    SettingsFixture settings;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeFLM> flm = std::make_shared<FakeFLM>(journal);
    std::shared_ptr<FiltersUpdateModeProviderImpl> provider =
        std::make_shared<FiltersUpdateModeProviderImpl>(settings.settings);
    // Declared last because it is built from `flm` and `provider`, which must exist by then.
    FiltersUpdateServiceImpl service{flm, provider};
};

// The journal is compared whole, so the order counts too: the old timer is stopped before a new
// one starts.
TEST_P(FiltersUpdateServiceTest, ModeGivesThePeriods) {
    settings.settings->setAutoFiltersUpdate(GetParam().automatic);
    settings.settings->setRealTimeFiltersUpdate(GetParam().realTime);
    EXPECT_EQ(provider->updateMode(), GetParam().mode);
    service.start();
    service.rescheduleUpdates();
    EXPECT_EQ(journal->entries(), GetParam().calls);
}

// "Off" has real-time set on purpose, to show that it has no effect without automatic updates. Its
// only call is the stop.
INSTANTIATE_TEST_SUITE_P(
    Modes, FiltersUpdateServiceTest,
    ::testing::Values(
        ModeCase{"Off", false, true, std::nullopt, {"flm.stopPeriodicalUpdates()"}},
        ModeCase{"Regular", true, false, false,
                 {"flm.stopPeriodicalUpdates()", "flm.startPeriodicalUpdates(inf, 86400)"}},
        ModeCase{"RealTime", true, true, true,
                 {"flm.stopPeriodicalUpdates()", "flm.startPeriodicalUpdates(3600, 86400)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The fixture is parameterised, but this test runs once and so must not call `GetParam()`.
TEST_F(FiltersUpdateServiceTest, StoppedServiceOnlyStopsTheTimer) {
    service.rescheduleUpdates();
    EXPECT_EQ(journal->entries(), Entries{"flm.stopPeriodicalUpdates()"});
    service.start();
    service.stop();
    EXPECT_FALSE(service.isStarted());
    service.rescheduleUpdates();
    // The three stops come from the first reschedule, from `stop()` itself and from the second
    // reschedule; `start()` adds none.
    EXPECT_EQ(journal->entries(), (Entries{"flm.stopPeriodicalUpdates()", "flm.stopPeriodicalUpdates()",
                                           "flm.stopPeriodicalUpdates()"}));
}

TEST_F(FiltersUpdateServiceTest, SettingsServiceReschedulesThroughIt) {
    // A separate settings service is built here because the one in the fixture is made without an
    // updates object.
    auto updates = std::make_shared<FiltersUpdateServiceImpl>(flm, provider);
    UserSettingsServiceImpl userSettings(std::make_shared<Keychain>(settings.items), settings.settings, nullptr,
                                         std::make_shared<SharedSettingsStorageImpl>(settings.defaults),
                                         std::make_shared<SharedKeychainStorageImpl>(settings.items), updates,
                                         settings.defaults);
    // Needed before the settings change: a reschedule on a service that is not started would only
    // stop the timer.
    updates->start();
    userSettings.setRealTimeFiltersUpdate(true);
    EXPECT_EQ(updates->updateMode(), FiltersUpdateMode::realTime);
    userSettings.setAutoFiltersUpdate(false);
    // Real-time on gives a stop and a start with the 3600-second period; automatic off then adds a
    // single stop and no start.
    EXPECT_EQ(journal->entries(), (Entries{"flm.stopPeriodicalUpdates()", "flm.startPeriodicalUpdates(3600, 86400)",
                                           "flm.stopPeriodicalUpdates()"}));
}

}  // namespace
}  // namespace tessiva::app
