/*
 * Examines what readers and event listeners see while a change of the filter configuration is
 * under way, and what remains when one fails. Several cases hold the manager's next save, start a
 * toggle in the background and wait until the save is held; inside that window they query the
 * service, then release the save and wait for the toggle. State reads in the window are answered
 * from the snapshot settled earlier, and the change posts a configuration event when its
 * suspension ends.
 */
#include <gtest/gtest.h>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/tests/ServiceHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;

// Readers see the state settled before a change until the change is over.
TEST(URLFilterServicePublishing, GetStateAnswersFromTheSettledSnapshotDuringAChange) {
    ServiceHarness h;
    h.setProtection(true);
    h.setIntent(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    // start() leaves a disabled configuration disabled even with the intent and the switch both
    // on, so the toggle below still has a save to make.
    h.run(h.service->start());

    h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
    auto toggle = h.background(h.service->setEnabledByUser(true));
    h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
    // Emptied once the toggle is parked in its save, so that the empty journal checked below
    // proves getState() made no call to the manager.
    h.manager->clearJournal();
    EXPECT_FALSE(h.run(h.service->getState()).enabled);
    EXPECT_TRUE(h.logged("URLFilter state served from the settled snapshot: enabled=false, status=invalid"));
    EXPECT_TRUE(h.manager->journal().empty());
    EXPECT_TRUE(h.service->isInstalled());
    h.manager->release(URLFilterManagerCall::saveToPreferences);
    EXPECT_EQ(toggle.wait(), nullptr);

    h.manager->clearJournal();
    EXPECT_TRUE(h.run(h.service->getState()).enabled);
    EXPECT_TRUE(h.manager->journal().empty()) << "the cached state, without the system";
}

// The user turns filtering on while protection is off; protection comes on while the
// disabled configuration is being saved, so the toggle switches it on in a nested
// change. Readers keep the state from before the toggle, and one event ends it all.
TEST(URLFilterServicePublishing, NestedChangesPublishOnce) {
    ServiceHarness h;
    h.setProtection(false);
    h.run(h.service->start());
    h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
    auto toggle = h.background(h.service->setEnabledByUser(true));
    h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
    h.setProtection(true);
    // The settled snapshot dates from before the toggle, when nothing was installed, so readers
    // get false although a save is already in flight.
    EXPECT_FALSE(h.service->isInstalled());
    h.manager->release(URLFilterManagerCall::saveToPreferences);
    EXPECT_EQ(toggle.wait(), nullptr);

    EXPECT_TRUE(h.manager->storedConfiguration()->enabled);
    EXPECT_TRUE(h.logged("URLFilter auto-enabled successfully"));
    // One for the creation of the disabled configuration, one when the outermost change ends.
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 2);
    EXPECT_TRUE(h.service->isInstalled());
    EXPECT_EQ(h.counters().statePublishingSuspensions, 0);
}

// The removal is itself a newer change, so the held toggle ends as superseded. Both starting
// points give two events, one from the removal during the suspension and one when it ends. With a
// configuration installed before, isInstalled() stays true after the removal until the toggle
// finishes, then turns false.
TEST(URLFilterServicePublishing, ARemovalDuringAChangePostsAtOnce) {
    for (bool installedBefore : {false, true}) {
        SCOPED_TRACE(installedBefore);
        ServiceHarness h;
        h.setProtection(true);
        h.setIntent(installedBefore);
        if (installedBefore) h.manager->setStoredConfiguration(ServiceHarness::installed(false));
        h.run(h.service->start());
        h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
        auto toggle = h.background(h.service->setEnabledByUser(true));
        h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
        h.run(h.service->removeConfiguration());
        EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 1) << "posted while the toggle is suspended";
        EXPECT_TRUE(h.logged("URLFilter configuration removed"));
        EXPECT_EQ(h.intentItem(), "false");
        EXPECT_EQ(h.service->isInstalled(), installedBefore) << "readers keep the settled state";
        h.manager->release(URLFilterManagerCall::saveToPreferences);
        EXPECT_TRUE(isSuperseded(toggle.wait()));
        EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 2);
        EXPECT_FALSE(h.service->isInstalled());
    }
}

// The intent is cleared after the system has removed the configuration, not before, so a refused
// removal leaves the user's choice, the installed state and the event count as they were.
TEST(URLFilterServicePublishing, AFailedRemovalChangesNothing) {
    ServiceHarness h;
    h.setIntent(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(true));
    h.run(h.service->start());
    h.manager->failNext(URLFilterManagerCall::removeFromPreferences, std::runtime_error("busy"));
    auto failure = h.failureOf(h.service->removeConfiguration());
    ASSERT_TRUE(isServiceError(failure, URLFilterServiceError::Kind::removeFailed));
    EXPECT_EQ(h.intentItem(), "true");
    EXPECT_TRUE(h.service->isInstalled());
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 0);
}

// The service is not started here, so it holds no state and isInstalled() answers false although a
// configuration is stored. The first refresh loads it; the second finds the cached state and makes
// no manager call.
TEST(URLFilterServicePublishing, RefreshInstalledStateLoadsOnlyWithoutAState) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    EXPECT_FALSE(h.service->isInstalled());
    h.run(h.service->refreshInstalledState());
    EXPECT_TRUE(h.service->isInstalled());
    h.manager->clearJournal();
    h.run(h.service->refreshInstalledState());
    EXPECT_TRUE(h.manager->journal().empty());
}

// The faults mended in the user's toggle.
TEST(URLFilterServiceFaults, AnIntentThatCannotBeStoredChangesNothing) {
    ServiceHarness h;
    h.setProtection(true);
    h.store->failing = true;
    // Storing the intent comes before any work on the manager, so a failed write stops the toggle
    // while both generations are still 0, and the write error itself reaches the caller.
    auto failure = h.failureOf(h.service->setEnabledByUser(true));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), URLFilterIntentWriteError);
    EXPECT_TRUE(h.manager->journal().empty());
    EXPECT_EQ(h.intentItem(), std::nullopt);
    const auto counters = h.counters();
    EXPECT_EQ(counters.intentWriteGeneration, 0);
    EXPECT_EQ(counters.transitionGeneration, 0);
    EXPECT_EQ(counters.statePublishingSuspensions, 0);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 0);
    EXPECT_TRUE(h.logged("Save to keychain com.brakvel.safari.Brakvel.urlFilterEnabled OSStatus: -34018"));
}

// With protection off the toggle still stages a disabled configuration, and a failed load there
// reaches the caller. Nothing has been created by then, so the single event comes from the end of
// the suspension.
TEST(URLFilterServiceFaults, AFailedDisabledStagingIsReported) {
    ServiceHarness h;
    h.setProtection(false);
    h.manager->failNext(URLFilterManagerCall::loadFromPreferences, std::runtime_error("store unreadable"));
    auto failure = h.failureOf(h.service->setEnabledByUser(true));
    EXPECT_TRUE(isServiceError(failure, URLFilterServiceError::Kind::loadFailed));
    EXPECT_TRUE(h.logged("URLFilter disabled configuration staging failed: URLFilter configuration load failed: "
                         "store unreadable"));
    EXPECT_EQ(h.counters().statePublishingSuspensions, 0);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 1) << "publishing resumed first";
}
