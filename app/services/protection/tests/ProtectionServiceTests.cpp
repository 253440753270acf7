/*
 * Exercises the protection switch, the service supervisor and the installation facts against
 * recording fakes. The fakes write what they are asked to do into one journal, and the tests
 * compare its entries by text and order. Tasks are only queued by spawn; nothing may be expected
 * of them until the test executor has been drained.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/services/protection/AppMetadata.h"
#include "app/services/protection/ProtectionService.h"
#include "app/services/testing/ProtectionFakes.h"
#include "app/services/testing/ReplyGuard.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::services {
namespace {

using testing::Journal;

// Uses the real settings storage and the real supervisor, so the tests cover the path from the
// stored switch down to the filters' start and stop. The main and pool executors are the same test
// executor, which lets one drain finish the detached steps too.
class ProtectionServiceTest : public ::testing::Test {
protected:
    ProtectionServiceTest()
        : defaults_(std::make_shared<platform::UserDefaults>("group.test", dir_.path())),
          shared_(std::make_shared<SharedSettingsStorageImpl>(defaults_)),
          filters_(std::make_shared<testing::RecordingRestartable>(journal_)),
          supervisor_(std::make_shared<ServiceSupervisorImpl>(filters_)),
          service_(ProtectionServiceDependencies{
              supervisor_, std::make_shared<testing::RecordingBlockerManager>(journal_), shared_,
              std::make_shared<testing::RecordingStatusBar>(journal_),
              std::make_shared<testing::RecordingURLFilterService>(journal_),
              std::make_shared<testing::RecordingEventBus>(journal_), executor_.executor(), executor_.executor()}) {}

    void run(runtime::Task<void> task) {
        runtime::spawn(executor_.executor(), std::move(task));
        executor_.drain();
    }

    // Picks the journal entries that begin with the prefix, in journal order; rfind with position
    // 0 matches only at the start of the text.
    std::vector<std::string> entries(const std::string& prefix) const {
        std::vector<std::string> out;
        for (auto& e : journal_.entries())
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    // The directory, journal and executor come first because the members below are constructed
    // from them.
    tessiva::testing::TempDir dir_;
    Journal journal_;
    testing::TestExecutor executor_;
    std::shared_ptr<platform::UserDefaults> defaults_;
    std::shared_ptr<SharedSettingsStorageImpl> shared_;
    std::shared_ptr<testing::RecordingRestartable> filters_;
    std::shared_ptr<ServiceSupervisorImpl> supervisor_;
    ProtectionServiceImpl service_;
};

TEST_F(ProtectionServiceTest, UnchangedValueDoesNothing) {
    // A fresh installation counts as protection on.
    run(service_.setProtectionEnabled(true));
    EXPECT_TRUE(journal_.entries().empty());
    EXPECT_TRUE(service_.isProtectionEnabled());
}

TEST_F(ProtectionServiceTest, TurningOffStoresPostsStopsReloadsAllSevenAndSyncs) {
    run(service_.setProtectionEnabled(false));
    EXPECT_FALSE(shared_->protectionEnabled());
    const auto all = journal_.entries();
    // The icon refresh is detached and may land between these entries, so only the order of these
    // three is compared.
    const std::vector<std::string> mainPath = {"event ProtectionStatusChanged false", "filters stop",
                                               "reload general privacy security socialWidgetsAndAnnoyances other "
                                               "custom advanced"};
    std::vector<std::string> seen;
    for (auto& e : all)
        if (std::find(mainPath.begin(), mainPath.end(), e) != mainPath.end()) seen.push_back(e);
    EXPECT_EQ(seen, mainPath);
    // The refresh makes two calls on the controller, one for the image and one for the visibility.
    EXPECT_EQ(entries("icon").size(), 2u);
    EXPECT_EQ(entries("url filter sync").size(), 1u);
}

TEST_F(ProtectionServiceTest, StartIfEnabledStartsOnlyWhenOnButAlwaysSyncs) {
    run(service_.startProtectionIfEnabled());
    EXPECT_EQ(entries("filters").size(), 1u);
    EXPECT_EQ(entries("url filter sync").size(), 1u);

    // Written straight to the storage, past the service, so no event is posted and the filters are
    // not stopped.
    shared_->setProtectionEnabled(false);
    run(service_.startProtectionIfEnabled());
    // Still the one entry from the first run, while the sync count goes from one to two.
    EXPECT_EQ(entries("filters").size(), 1u);
    EXPECT_EQ(entries("url filter sync").size(), 2u);
    EXPECT_TRUE(entries("event").empty());
}

TEST_F(ProtectionServiceTest, ConcurrentBurstEndsConsistent) {
    constexpr int kRequests = 40;
    // Requests 0, 3, 6 and so on ask for on, the others for off. Taken strictly in order, request
    // 0 changes nothing, 1 turns the switch off, 2 changes nothing and 3 turns it on again, which
    // gives 26 changes in all. Four workers may reorder them, so the checks below do not rely on
    // that number.
    for (int i = 0; i < kRequests; ++i)
        runtime::spawn(executor_.executor(), service_.setProtectionEnabled(i % 3 == 0));
    executor_.drainConcurrently(4);

    const auto events = entries("event");
    const auto machinery = entries("filters");
    ASSERT_FALSE(events.empty());
    // The event and the start or stop both lie behind the check for an unchanged value, so they
    // must come in pairs.
    EXPECT_EQ(events.size(), machinery.size());
    // Every change really changed the switch, and each event is followed by its own step.
    for (size_t i = 0; i < events.size(); ++i) {
        const bool on = events[i].ends_with("true");
        if (i > 0) {
            // Two equal events in a row would mean that a request compared against a stale value.
            EXPECT_NE(on, events[i - 1].ends_with("true"));
        }
        EXPECT_EQ(machinery[i], on ? "filters start" : "filters stop");
    }
    // The last event must agree with the stored switch, the filters and the supervisor's flag.
    const bool last = events.back().ends_with("true");
    EXPECT_EQ(shared_->protectionEnabled(), last);
    EXPECT_EQ(filters_->isStarted(), last);
    bool supervisorStarted = false;
    // The lambda captures nothing and takes parameters instead: these are copied into the
    // coroutine frame, while captures would be gone with the temporary lambda before the task
    // runs.
    runtime::spawn(executor_.executor(),
                   [](std::shared_ptr<ServiceSupervisorImpl> s, bool* out) -> runtime::Task<void> {
                       *out = co_await s->isStarted();
                   }(supervisor_, &supervisorStarted));
    executor_.drain();
    EXPECT_EQ(supervisorStarted, last);
}

// Two journal entries show that the second start is passed on even though the first has already
// raised the flag.
TEST(ServiceSupervisorTest, StartTwiceStartsTwiceAndStaysStarted) {
    Journal journal;
    auto filters = std::make_shared<testing::RecordingRestartable>(journal);
    ServiceSupervisorImpl supervisor(filters);
    testing::TestExecutor executor;
    runtime::spawn(executor.executor(), supervisor.start());
    runtime::spawn(executor.executor(), supervisor.start());
    executor.drain();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"filters start", "filters start"}));
}

TEST(AppMetadataTest, MigratedInstallationIsMarkedAttemptedAndEmptyDomainReadsDefaults) {
    tessiva::testing::TempDir dir;
    auto defaults = std::make_shared<platform::UserDefaults>("metadata.test", dir.path());
    {
        // With nothing stored the constructor's condition is false, so this instance leaves the
        // attempted flag unset for the second half of the test.
        AppMetadataImpl fresh(defaults);
        EXPECT_FALSE(fresh.firstStartDate());
        EXPECT_FALSE(fresh.rateUsNoCrashesDate());
        EXPECT_FALSE(fresh.rateUsStageRaw());
        EXPECT_FALSE(fresh.wasMigratedFromLegacyApp());
        EXPECT_FALSE(fresh.didAttemptLegacyMigration());
    }
    // Set directly in the defaults, so that constructing the next instance is what marks the
    // attempt.
    defaults->set("wasMigratedFromLegacyApp", platform::PreferenceValue(true));
    AppMetadataImpl metadata(defaults);
    EXPECT_TRUE(metadata.didAttemptLegacyMigration());
    EXPECT_TRUE(defaults->object("didAttemptLegacyMigration").has_value());
}

}  // namespace
}  // namespace tessiva::app::services
