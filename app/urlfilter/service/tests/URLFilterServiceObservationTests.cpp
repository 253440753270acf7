/*
 * Drives a started service with status reports and configuration notices sent through the
 * harness's manager, then checks the log, the events, the stored configuration and the persisted
 * intent. The service handles a notice on its own actor, so a log line or an event is awaited
 * before results are read. The fail-safe cases run on the harness clock and wait for the timer to
 * be scheduled before advancing it, since an earlier advance would not count towards a deadline
 * set afterwards.
 */
#include <gtest/gtest.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/tests/ServiceHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using tessiva::platform::URLFilterManagerStatus;

namespace {

// A started service whose enabled configuration the user and the switch both want.
void startWanted(ServiceHarness& h) {
    // All three inputs must be in place before start(), which switches an enabled configuration
    // off when the intent or the protection switch is missing.
    h.setIntent(true);
    h.setProtection(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(true));
    h.run(h.service->start());
}

// Sends a status and waits until the service has handled it.
void deliver(ServiceHarness& h, URLFilterManagerStatus status, const std::string& line, size_t count = 1) {
    h.manager->sendStatus(status);
    // The count is a running total over the whole capture. A test that delivers the same status
    // twice passes 2 the second time; with 1 the earlier line would satisfy the wait at once.
    h.capture.waitFor("URLFilter status changed: " + line, count);
}

}  // namespace

TEST(URLFilterObservation, ARepeatedStatusIsIgnored) {
    ServiceHarness h;
    startWanted(h);
    deliver(h, URLFilterManagerStatus::starting, "starting");
    // Sent without deliver(), because an ignored status logs nothing to wait for. The running
    // status sent next marks that the repeat has been handled.
    h.manager->sendStatus(URLFilterManagerStatus::starting);
    deliver(h, URLFilterManagerStatus::running, "running");
    h.events.waitFor(AppEvent::urlFilterStatusChanged, 2);
    EXPECT_EQ(h.linesContaining("URLFilter status changed: starting"), 1);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterStatusChanged), 2);
    EXPECT_EQ(h.run(h.service->getState()).status, URLFilterRawStatus::running);
}

// Running ends the stale-error grace and checks that the filter is still wanted.
TEST(URLFilterObservation, RunningClearsTheSnapshotAndEnforcesOwnership) {
    ServiceHarness h;
    h.manager->setLastDisconnectError(URLFilterManagerError(URLFilterManagerErrorCode::serverSetupIncomplete));
    h.manager->setStatus(URLFilterManagerStatus::stopped);
    startWanted(h);
    deliver(h, URLFilterManagerStatus::stopped, "stopped, disconnectError=serverSetupIncomplete, stale=true");

    h.setIntent(false);  // the wish changed behind the service's back
    deliver(h, URLFilterManagerStatus::running, "running, disconnectError=serverSetupIncomplete, stale=false");
    h.capture.waitFor("URLFilter auto-disabled successfully");
    EXPECT_FALSE(h.manager->storedConfiguration()->enabled);
}

// The user removed the configuration in the system settings while a level change waited
// inside the system: the change ends superseded, the intent is forgotten, and nothing is
// posted until the change's suspension ends.
TEST(URLFilterObservation, AnOutsideRemovalForgetsTheIntentAndSupersedesAHeldChange) {
    ServiceHarness h;
    startWanted(h);
    h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
    auto change = h.background(h.service->setProtectionLevel(URLFilterProtectionLevel::safe));
    h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);

    h.manager->setStoredConfiguration(std::nullopt);
    h.manager->sendConfigurationChange();
    h.capture.waitFor("URLFilter configuration removed from system settings");
    auto counters = h.counters();  // after the reaction: it ends before the actor serves this
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 0);
    EXPECT_EQ(h.intentItem(), "false");
    // The level change and the removal take one transition generation each, which makes 2 and
    // leaves the held change outdated. The intent count is 1 for the clearing alone, as
    // setIntent() writes the store without passing through the service.
    EXPECT_EQ(counters.transitionGeneration, 2);
    EXPECT_EQ(counters.intentWriteGeneration, 1);

    h.manager->release(URLFilterManagerCall::saveToPreferences);
    EXPECT_TRUE(isServiceError(change.wait(), URLFilterServiceError::Kind::superseded));
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 1);
    EXPECT_FALSE(h.service->isInstalled());
    EXPECT_FALSE(h.counters().needsRuntimeReload);
}

// A notice with the configuration still in place is passed on as an event and leaves the intent
// alone.
TEST(URLFilterObservation, APresentConfigurationChangeIsPublished) {
    ServiceHarness h;
    startWanted(h);
    h.manager->sendConfigurationChange();
    h.events.waitFor(AppEvent::urlFilterConfigurationChanged, 1);
    EXPECT_EQ(h.intentItem(), "true");
    EXPECT_TRUE(h.service->isInstalled());
}

// The fail-safe: an enabled filter that does not run is switched off after 5 s, without
// touching the user's intent.
TEST(URLFilterFailSafe, AStoppedFilterIsDisabledAfterFiveSeconds) {
    ServiceHarness h;
    startWanted(h);
    deliver(h, URLFilterManagerStatus::stopped, "stopped");
    EXPECT_TRUE(h.logged("URLFilter fail-safe disable scheduled: status=stopped, disconnectError=none"));
    h.clock->waitForScheduled(1);
    deliver(h, URLFilterManagerStatus::invalid, "invalid");
    EXPECT_EQ(h.linesContaining("URLFilter fail-safe disable scheduled"), 1) << "a persisting failure keeps the deadline";
    // Four seconds and then one more bracket the deadline: the flag still stands at 4 s and falls
    // at 5 s.
    h.clock->advance(std::chrono::seconds(4));
    EXPECT_TRUE(h.manager->storedConfiguration()->enabled);
    h.clock->advance(std::chrono::seconds(1));
    h.capture.waitFor("URLFilter fail-safe disabled: status=invalid, disconnectError=none");
    EXPECT_FALSE(h.manager->storedConfiguration()->enabled);
    EXPECT_EQ(h.intentItem(), "true");
    EXPECT_EQ(h.counters().statePublishingSuspensions, 0);
}

// A running status drops the deadline outright, so the five seconds that pass afterwards do not
// count. The second stop schedules a second timer, and the configuration is still enabled straight
// after it.
TEST(URLFilterFailSafe, RunningClearsTheDeadline) {
    ServiceHarness h;
    startWanted(h);
    deliver(h, URLFilterManagerStatus::stopped, "stopped");
    h.clock->waitForScheduled(1);
    deliver(h, URLFilterManagerStatus::running, "running");
    EXPECT_TRUE(h.logged("URLFilter fail-safe disable cancelled: condition resolved"));
    h.clock->advance(std::chrono::seconds(5));
    // A new failure arms afresh instead of firing the old deadline at once.
    deliver(h, URLFilterManagerStatus::stopped, "stopped", 2);
    EXPECT_EQ(h.linesContaining("URLFilter fail-safe disable scheduled"), 2);
    EXPECT_TRUE(h.manager->storedConfiguration()->enabled);
}

// A starting status neither cancels the deadline nor lets it fire. When the 5 s end during
// starting, the disable is put off but the deadline stays expired, so the next stopped switches
// the filter off with no further advance of the clock.
TEST(URLFilterFailSafe, StartingDefersThenStoppedDisablesAtOnce) {
    ServiceHarness h;
    startWanted(h);
    deliver(h, URLFilterManagerStatus::stopped, "stopped");
    h.clock->waitForScheduled(1);
    deliver(h, URLFilterManagerStatus::starting, "starting");
    h.clock->advance(std::chrono::seconds(5));
    h.capture.waitFor("URLFilter fail-safe disable deferred: status=starting");
    EXPECT_TRUE(h.manager->storedConfiguration()->enabled);
    deliver(h, URLFilterManagerStatus::stopped, "stopped", 2);
    h.capture.waitFor("URLFilter fail-safe disabled: status=stopped");
    EXPECT_FALSE(h.manager->storedConfiguration()->enabled);
}

// Disabling at the deadline needs a load of the preferences. When that load fails the deadline is
// dropped, not kept as expired, so the next failure status starts a new period, unlike after a
// deferral during starting.
TEST(URLFilterFailSafe, AFailedLoadAtTheDeadlineClearsIt) {
    ServiceHarness h;
    startWanted(h);
    deliver(h, URLFilterManagerStatus::stopped, "stopped");
    h.clock->waitForScheduled(1);
    h.manager->failNext(URLFilterManagerCall::loadFromPreferences,
                        URLFilterManagerError(URLFilterManagerErrorCode::configurationNotLoaded));
    h.clock->advance(std::chrono::seconds(5));
    h.capture.waitFor("URLFilter preferences load failed (fail-safe disable)");
    // Uses invalid and not a second stopped, because a repeat of the last status is ignored and
    // would arm nothing.
    deliver(h, URLFilterManagerStatus::invalid, "invalid");
    EXPECT_EQ(h.linesContaining("URLFilter fail-safe disable scheduled"), 2) << "armed again, not fired";
    EXPECT_TRUE(h.manager->storedConfiguration()->enabled);
}

// Setting the status without sendStatus() gives the service no report. getState() still reads
// stopped from the manager, but reading a state does not arm the fail-safe as a delivered status
// does.
TEST(URLFilterFailSafe, NothingIsArmedBeforeAStatusIsObserved) {
    ServiceHarness h;
    h.manager->setStatus(URLFilterManagerStatus::stopped);
    startWanted(h);
    h.run(h.service->refreshInstalledState());
    EXPECT_EQ(h.run(h.service->getState()).status, URLFilterRawStatus::stopped);
    EXPECT_FALSE(h.logged("URLFilter fail-safe disable scheduled"));
}
