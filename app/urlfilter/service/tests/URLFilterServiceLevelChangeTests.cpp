/*
 * Exercises a change of protection level from the stored item through the staged token to the
 * restart, the cache reset and the retry. Each test puts a configuration in the scripted manager,
 * calls setProtectionLevel, and judges the result by the manager's journal, the stored token and
 * the service's counters. Failures and overlaps are scripted, by failing calls a set number of
 * times or by holding one until released. Retries run on the manual clock, so a test first waits
 * until the timer is scheduled and then advances time.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/tests/ServiceHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using tessiva::platform::URLFilterManagerStatus;

namespace {

// Matches whole journal entries, so the argument has to be part of the text, as in
// "setEnabled(true)".
int journalCount(const ServiceHarness& h, const std::string& entry) {
    const auto journal = h.manager->journal();
    return static_cast<int>(std::count(journal.begin(), journal.end(), entry));
}

// The empty credential matches these harnesses, in which none has been stored.
std::string tokenOf(URLFilterProtectionLevel level) { return makePIRAuthenticationToken(level, ""); }

// A failure of the PIR reload both in the token refresh and in the change's own retry of it.
void failBothReloads(ServiceHarness& h) {
    // The count of 2 matters: with a single failure the change's own retry would succeed and the
    // change would not fail.
    h.manager->failNext(URLFilterManagerCall::refreshPIRParameters, URLFilterManagerError(URLFilterManagerErrorCode::internalError), 2);
}

}  // namespace

TEST(URLFilterLevelChange, TheStoredLevelWithNothingPendingTouchesNothing) {
    ServiceHarness h;
    h.setLevel(1);
    // The installed token is the essential one although the stored level is safe, so the skip is
    // decided by the stored level and not by comparing tokens.
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    h.run(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    EXPECT_TRUE(h.logged("URLFilter protection level unchanged, skipping: safe"));
    // An empty journal means the manager was not even asked to load.
    EXPECT_TRUE(h.manager->journal().empty());
    EXPECT_EQ(h.counters().transitionGeneration, 0);
}

// Who is restarted depends on the intent, the protection switch and the filter's state;
// every row stages the new level's token, clears the pending flag and resets the cache.
TEST(URLFilterLevelChange, StagesTheLevelAndRestartsOnlyAWantedFilter) {
    struct Case {
        const char* name;
        bool intent;
        bool protection;
        bool enabled;
        int disables;
        int enables;
    };
    // The last two numbers are the expected setEnabled calls. An enabled filter that is still
    // wanted goes off and on again, 1 and 1; a disabled one is just turned on, 0 and 1.
    const Case cases[] = {
        {"intent off", false, true, false, 0, 0},
        {"protection off", true, false, false, 0, 0},
        {"wanted, disabled", true, true, false, 0, 1},
        {"wanted, enabled", true, true, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.setIntent(c.intent);
        h.setProtection(c.protection);
        h.manager->setStoredConfiguration(ServiceHarness::installed(c.enabled));
        h.run(h.service->setProtectionLevel(URLFilterProtectionLevel::family));

        EXPECT_EQ(h.levelItem(), "2");
        EXPECT_TRUE(h.logged("URLFilter configuration saved: level=family"));
        const auto stored = h.manager->storedConfiguration();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->pirAuthenticationToken, tokenOf(URLFilterProtectionLevel::family));
        // For "wanted, disabled" this is false || 1 > 0, so enabled; for "intent off" it is false
        // || 0 > 0, so it stays disabled.
        EXPECT_EQ(stored->enabled, c.enabled || c.enables > 0);
        EXPECT_EQ(journalCount(h, "setEnabled(false)"), c.disables);
        EXPECT_EQ(journalCount(h, "setEnabled(true)"), c.enables);
        // The reset comes after the restart, so it is the last thing the manager is asked to do.
        EXPECT_EQ(h.manager->journal().back(), "resetPIRCache");
        const auto counters = h.counters();
        EXPECT_EQ(counters.transitionGeneration, 1) << "disable and enable run under the change's one generation";
        EXPECT_FALSE(counters.levelRestartPending);
        EXPECT_FALSE(counters.needsRuntimeReload);
        // Zero means each suspension was matched by a resume; a leftover one would hold back later
        // change events.
        EXPECT_EQ(counters.statePublishingSuspensions, 0);
        // The save, disable and enable steps are published together as a single event.
        EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 1);
    }
}

// A level whose token is already staged: the refresh skips and the change reloads itself.
TEST(URLFilterLevelChange, AnAlreadyStagedLevelOnlyReloads) {
    ServiceHarness h;
    auto configuration = ServiceHarness::installed(false);
    // The token is staged but no level item is stored, so the shortcut for an unchanged level does
    // not apply and the change really runs.
    configuration.pirAuthenticationToken = tokenOf(URLFilterProtectionLevel::safe);
    h.manager->setStoredConfiguration(configuration);
    h.run(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    EXPECT_TRUE(h.logged("URLFilter token refresh skipped: configuration already staged"));
    EXPECT_EQ(journalCount(h, "saveToPreferences"), 0);
    EXPECT_EQ(journalCount(h, "refreshPIRParameters"), 1);
    EXPECT_FALSE(h.counters().levelRestartPending);
}

TEST(URLFilterLevelChange, ASecondChangeSupersedesAHeldFirstOneWithoutRetry) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
    auto first = h.background(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    // Ensures the first change is stopped inside its save before the second begins; otherwise the
    // two could run in either order.
    h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
    h.run(h.service->setProtectionLevel(URLFilterProtectionLevel::family));
    // Released after the second change has finished, so the first wakes to find a newer
    // generation. The family token must survive this late finish.
    h.manager->release(URLFilterManagerCall::saveToPreferences);

    EXPECT_TRUE(isSuperseded(first.wait()));
    EXPECT_TRUE(h.logged("URLFilter level change incomplete, restart pending: "));
    EXPECT_EQ(h.manager->storedConfiguration()->pirAuthenticationToken, tokenOf(URLFilterProtectionLevel::family));
    EXPECT_EQ(h.levelItem(), "2");
    EXPECT_FALSE(h.counters().levelRestartPending);
    // Well past the five-second retry delay, so a scheduled retry would have come due.
    h.clock->advance(std::chrono::seconds(10));
    EXPECT_FALSE(h.logged("URLFilter level restart retry")) << "a superseded change schedules no retry";
}

// Another failure keeps the flag, so the same level runs again; and it is retried once, 5 s later.
TEST(URLFilterLevelChange, AFailedChangeIsRetriedOnceAfterFiveSeconds) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    failBothReloads(h);
    auto failure = h.failureOf(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(urlFilterErrorOfFailure(failure), URLFilterError::internalError);
    EXPECT_TRUE(h.counters().needsRuntimeReload);
    EXPECT_TRUE(h.counters().levelRestartPending);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 1) << "publishing resumed";

    // The timer must exist before time moves, or the advance would pass before there was anything
    // to fire.
    h.clock->waitForScheduled(1);
    // Stops one second short to show the retry is not early; the next advance brings the total to
    // exactly five seconds.
    h.clock->advance(std::chrono::seconds(4));
    EXPECT_FALSE(h.logged("URLFilter level restart retry"));
    h.clock->advance(std::chrono::seconds(1));
    // The retry runs in the background, so its completion line is awaited before the counters are
    // read.
    h.capture.waitFor("URLFilter level restart retry completed");
    const auto counters = h.counters();
    EXPECT_FALSE(counters.levelRestartPending);
    EXPECT_FALSE(counters.needsRuntimeReload) << "the retry stages again although nothing differs";
    // One generation for the failed change and one for its retry.
    EXPECT_EQ(counters.transitionGeneration, 2);
}

TEST(URLFilterLevelChange, APendingFlagRerunsTheStoredLevelAndCancelsTheRetry) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    failBothReloads(h);
    ASSERT_NE(h.failureOf(h.service->setProtectionLevel(URLFilterProtectionLevel::safe)), nullptr);
    h.clock->waitForScheduled(1);
    // Leaves the journal empty, so whatever appears afterwards comes from the second call. That
    // call can succeed because both scripted failures have been used up.
    h.manager->clearJournal();

    h.run(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    EXPECT_FALSE(h.manager->journal().empty());
    EXPECT_FALSE(h.counters().levelRestartPending);
    // The old retry was cancelled: the only retry to run would be its own.
    h.clock->advance(std::chrono::seconds(5));
    EXPECT_FALSE(h.logged("URLFilter level restart retry completed"));
}

TEST(URLFilterLevelChange, ARetryAfterAnotherTransitionIsInert) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    failBothReloads(h);
    ASSERT_NE(h.failureOf(h.service->setProtectionLevel(URLFilterProtectionLevel::safe)), nullptr);
    h.clock->waitForScheduled(1);
    // This raises the transition generation past the one the pending retry was scheduled under.
    h.run(h.service->setEnabledByUser(false));  // a transition of its own
    h.manager->clearJournal();
    h.clock->advance(std::chrono::seconds(5));
    h.capture.waitFor("URLFilter level restart retry dropped");
    EXPECT_TRUE(h.manager->journal().empty());
    // The level is still not fully applied, so the flag stays set and a later request for the same
    // level will run instead of being skipped.
    EXPECT_TRUE(h.counters().levelRestartPending);
}

// A level that cannot be stored must not be staged: the extension would go on reading
// the old one while the system holds the new one's token.
TEST(URLFilterServiceFaults, ALevelThatCannotBeStoredChangesNothing) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    // The harness fails the intent item by default, so the key is redirected to the level item
    // here.
    h.store->failingKey = fullKey(KeychainItemKey::urlFilterProtectionLevelOption);
    h.store->failing = true;
    auto failure = h.failureOf(h.service->setProtectionLevel(URLFilterProtectionLevel::family));
    ASSERT_NE(failure, nullptr);
    EXPECT_THROW(std::rethrow_exception(failure), URLFilterLevelWriteError);
    EXPECT_TRUE(h.manager->journal().empty());
    const auto counters = h.counters();
    // The level is written before a transition begins, so a failed write leaves the generation at
    // 0 and publishing unsuspended.
    EXPECT_EQ(counters.transitionGeneration, 0);
    EXPECT_FALSE(counters.levelRestartPending);
    EXPECT_EQ(counters.statePublishingSuspensions, 0);
    EXPECT_EQ(h.levelItem(), std::nullopt);
}
