/*
 * Runs the tray service against real settings, a real protection switch and a real statistics
 * store in a temporary directory, with fakes only at the outer edges. Tests change the stored
 * state or the fakes directly, send a request through callOnce, and check the reply or the state
 * left behind. The manual clock is shared by the service and the statistics store, so the ages and
 * periods they work with come from the same time.
 */
#include <gtest/gtest.h>

#include "app/services/protection/ProtectionService.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/ReplyGuard.h"
#include "app/services/tray/TraySettingsServiceImpl.h"
#include "app/services/testing/SettingsDoubles.h"
#include "app/storage/statistics/StatisticsStore.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::callOnce;

class FixedUpdater final : public AppUpdater {
public:
    // Tests set this directly. While it is empty, the tray reports that no new version is
    // available.
    std::string version;
    std::string availableVersion() const override { return version; }
    std::shared_ptr<UpdaterController> updaterController() const override { return nullptr; }
};

// The refresh finishes at once, so the await at the start of a snapshot completes without changing
// anything.
class NotInstalled final : public URLFilterInstalledStateProvider {
public:
    bool isInstalled() const override { return false; }
    runtime::Task<void> refreshInstalledState() override { co_return; }
};

// The tray over the real protection switch and a real statistics file.
class TraySettingsServiceTest : public ::testing::Test {
protected:
    TraySettingsServiceTest() {
        // The harness is local to the constructor; the shared pointers copied from it keep its
        // objects alive for the tests.
        testing::UserSettingsHarness settings(dir_.path());
        shared_ = settings.shared;
        user_ = settings.user;
        userService_ = settings.service;
        statisticsStore_ = std::make_shared<SharedStatisticsStoreImpl>(dir_.path() / "group", clock_);
        // Both executors are the fixture's test executor, so callOnce can drive the protection
        // work as well as the tray's own task.
        auto protection = std::make_shared<ProtectionServiceImpl>(ProtectionServiceDependencies{
            std::make_shared<ServiceSupervisorImpl>(std::make_shared<testing::RecordingRestartable>(journal_)),
            std::make_shared<testing::RecordingBlockerManager>(journal_), shared_,
            std::make_shared<testing::RecordingStatusBar>(journal_),
            std::make_shared<testing::RecordingURLFilterService>(journal_),
            std::make_shared<testing::RecordingEventBus>(journal_), executor_.executor(), executor_.executor()});
        service_ = std::make_unique<TraySettingsServiceImpl>(TraySettingsServiceDependencies{
            protection, updater_, userService_, std::make_shared<testing::FixedHealth>(),
            std::make_shared<StatisticsServiceImpl>(statisticsStore_, shared_), std::make_shared<SystemInfoManagerImpl>(),
            std::make_shared<NotInstalled>(), [] { return true; }, [] { return std::string("de"); }, clock_,
            executor_.executor()});
    }

    ui::GlobalSettings tray() {
        return callOnce<ui::GlobalSettings>(executor_, [&](auto r) { service_->getTraySettings({}, r); });
    }

    // Members are destroyed in reverse order, so the service goes first and the directory last,
    // after the stores that keep files in it. The constructor body also relies on the clock and
    // updater below being initialised before it runs.
    tessiva::testing::TempDir dir_;
    testing::Journal journal_;
    testing::TestExecutor executor_;
    std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
    std::shared_ptr<SharedSettingsStorageImpl> shared_;
    std::shared_ptr<UserSettings> user_;
    std::shared_ptr<UserSettingsServiceImpl> userService_;
    std::shared_ptr<SharedStatisticsStoreImpl> statisticsStore_;
    std::shared_ptr<FixedUpdater> updater_ = std::make_shared<FixedUpdater>();
    std::unique_ptr<TraySettingsServiceImpl> service_;
};

TEST_F(TraySettingsServiceTest, SnapshotBeforeAnyUpdateAndAtTheSevenDayBoundary) {
    auto first = tray();
    EXPECT_TRUE(first.enabled());
    // No update has been stored yet, so the time reads as 0. Measured from 1970 that is far more
    // than seven days, hence the true below.
    EXPECT_EQ(first.last_filters_update_timestamp_ms(), 0);
    EXPECT_TRUE(first.last_update_more_seven_days());
    EXPECT_FALSE(first.newversionavailable());
    EXPECT_EQ(first.language(), "de");

    const double now = std::chrono::duration<double>(clock_->wallNow().time_since_epoch()).count();
    // The age is now exactly 604800 seconds. The comparison is strict, so this is not yet more
    // than seven days; one second older, at 604801, it is.
    userService_->lastFiltersUpdateTime.set(SettingsDate{now - 604800});
    // 9 is no known theme option and must be reported as the system theme.
    user_->setThemeOption(9);
    updater_->version = "3.1";
    auto boundary = tray();
    EXPECT_FALSE(boundary.last_update_more_seven_days());
    EXPECT_EQ(boundary.last_filters_update_timestamp_ms(), static_cast<int64_t>((now - 604800) * 1000));
    EXPECT_EQ(boundary.theme(), ui::Theme_system);
    EXPECT_TRUE(boundary.newversionavailable());
    userService_->lastFiltersUpdateTime.set(SettingsDate{now - 604801});
    EXPECT_TRUE(tray().last_update_more_seven_days());
}

TEST_F(TraySettingsServiceTest, UpdateSwitchesProtectionOnceAndStoresHiddenStories) {
    ui::GlobalSettings request;
    request.set_enabled(true);  // unchanged: only the stories
    request.add_hidden_stories("welcome");
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->updateTraySettings(request, r); });
    // Protection was already on, so asking for it again must not touch the blockers, the status
    // bar or the event bus.
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_EQ(userService_->hiddenStoriesData.get(), (std::vector<std::string>{"welcome"}));

    request.set_enabled(false);
    callOnce<ui::EmptyValue>(executor_, [&](auto r) { service_->updateTraySettings(request, r); });
    // Checked twice: in the shared storage, where the switch is kept, and in the next tray
    // snapshot, which must agree with it.
    EXPECT_FALSE(shared_->protectionEnabled());
    EXPECT_FALSE(tray().enabled());
}

TEST_F(TraySettingsServiceTest, StatisticsComeFromTheStatisticsFile) {
    // The two categories differ so that a mix-up shows: the privacy counter must be 7, not 10 with
    // the general blocks added. The ads total of 12 is recorded separately and is not a sum of
    // these.
    statisticsStore_->addCounts({{SafariBlockerType::privacy, 7}, {SafariBlockerType::general, 3}});
    statisticsStore_->addAdsBlockedTotal(12);
    // 77 is outside the enum and must be read as the whole period. The clock does not move, so the
    // counts just added fall within the day as well.
    for (int period : {static_cast<int>(ui::StatisticsPeriod_day), static_cast<int>(ui::StatisticsPeriod_all), 77}) {
        SCOPED_TRACE(period);
        ui::StatisticsRequest request;
        request.set_period(static_cast<ui::StatisticsPeriod>(period));
        auto reply = callOnce<ui::StatisticsResponse>(executor_, [&](auto r) { service_->getStatistics(request, r); });
        ASSERT_TRUE(reply.has_statistics());
        EXPECT_EQ(reply.statistics().adsblocked(), 12);
        EXPECT_EQ(reply.statistics().privacyblocked(), 7);
    }
}

}  // namespace
}  // namespace tessiva::app::services
