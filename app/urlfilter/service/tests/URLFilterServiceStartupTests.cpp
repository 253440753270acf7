/*
 * Covers what start() makes of the stored configuration, the persisted intent, the protection
 * switch and an error the system still reports. What start() should find is put into the harness
 * beforehand; afterwards the log, the manager's journal and the service's answers show what it
 * decided. It loads the configuration, clears an intent that has no configuration, switches off a
 * configuration that is not wanted, and holds back an old disconnect error for a while on the
 * harness clock.
 */
#include <gtest/gtest.h>

#include "app/urlfilter/service/tests/ServiceHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using namespace std::chrono_literals;
using Status = tessiva::platform::URLFilterManagerStatus;

TEST(URLFilterServiceStartup, AFailedLoadLeavesNoStateAndGetStateLoadsLater) {
    ServiceHarness h;
    h.manager->failNext(URLFilterManagerCall::loadFromPreferences, std::runtime_error("store unreadable"));
    h.run(h.service->start());
    EXPECT_TRUE(h.logged("URLFilter preferences load failed (startup): store unreadable"));
    // One load and no further call: after the failure start() does not go on to read the status or
    // the last error, and it completes without a state.
    EXPECT_EQ(h.manager->journal(), std::vector<std::string>{"loadFromPreferences"});
    EXPECT_FALSE(h.service->isInstalled());

    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    h.manager->clearJournal();
    EXPECT_TRUE(h.run(h.service->getState()).isInstalled()) << "no cached state: a fresh load";
    EXPECT_EQ(h.manager->count(URLFilterManagerCall::loadFromPreferences), 1u);
    EXPECT_TRUE(h.service->isInstalled());
    h.manager->clearJournal();
    EXPECT_TRUE(h.run(h.service->getState()).isInstalled());
    EXPECT_TRUE(h.manager->journal().empty()) << "the second answer comes from the cache";
}

TEST(URLFilterServiceStartup, AnIntentPointingAtAMissingConfigurationIsClearedOnce) {
    struct Case {
        std::optional<bool> intent;
        std::optional<std::string> intentAfter;
        int64_t intentGeneration;
    };
    // A stored true becomes false with one counted write. A stored false is left as it is and a
    // missing item stays missing, both without a write, so start() does not turn an absent choice
    // into a stored false.
    const Case cases[] = {{true, "false", 1}, {false, "false", 0}, {std::nullopt, std::nullopt, 0}};
    for (const auto& c : cases) {
        ServiceHarness h;
        if (c.intent) h.setIntent(*c.intent);
        h.run(h.service->start());
        EXPECT_EQ(h.intentItem(), c.intentAfter);
        EXPECT_EQ(h.counters().intentWriteGeneration, c.intentGeneration);
        EXPECT_EQ(h.linesContaining("URLFilter configuration missing at startup; clearing persisted intent"),
                  c.intent.value_or(false) ? 1 : 0);
        EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 0) << "nothing is posted";
        EXPECT_FALSE(h.service->isInstalled());
        EXPECT_TRUE(h.logged("URLFilter service started, current state: URLFilterState(enabled: false, status: invalid, "
                             "serverURL: nil, issuerURL: nil, lastDisconnectError: none)"));
    }
}

// An error the system still reports from before start-up is not shown until it has
// outlived 3 s; then one status event tells the UI.
TEST(URLFilterServiceStartup, AStaleDisconnectErrorExpiresAfterThreeSeconds) {
    ServiceHarness h;
    h.setIntent(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(true));
    h.manager->setStatus(Status::running);
    h.manager->setLastDisconnectError(URLFilterManagerError(URLFilterManagerErrorCode::extensionFailedToLoad));
    h.run(h.service->start());

    EXPECT_TRUE(h.logged("URLFilter startup disconnect error: disconnectError=extensionFailedToLoad, stale=true, "
                         "enabled=true, status=running"));
    EXPECT_EQ(h.run(h.service->getState()).lastDisconnectError, std::nullopt);
    EXPECT_TRUE(h.service->isInstalled());
    EXPECT_EQ(h.events.count(AppEvent::urlFilterStatusChanged), 0);

    // The expiry timer must exist before the clock moves, or the 3 s would pass before the period
    // began.
    h.clock->waitForScheduled(1);
    h.clock->advance(3s);
    h.events.waitFor(AppEvent::urlFilterStatusChanged, 1);
    EXPECT_TRUE(h.logged("URLFilter stale disconnect error expired: disconnectError=extensionFailedToLoad, status=running"));
    EXPECT_TRUE(h.logged("URLFilter disconnect error changed: none -> extensionFailedToLoad, "
                         "rawError=extensionFailedToLoad, stale=false, status=running, enabled=true"));
    EXPECT_EQ(h.run(h.service->getState()).lastDisconnectError, URLFilterError::extensionFailedToLoad);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterStatusChanged), 1);
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 0);
}

// A disabled configuration gets no grace period: the error is logged with stale=false and
// getState() returns it with no advance of the clock.
TEST(URLFilterServiceStartup, AnErrorOfADisabledConfigurationIsReportedAtOnce) {
    ServiceHarness h;
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    h.manager->setStatus(Status::stopped);
    h.manager->setLastDisconnectError(URLFilterManagerError(URLFilterManagerErrorCode::configurationDisabled));
    h.run(h.service->start());
    EXPECT_TRUE(h.logged("stale=false, enabled=false, status=stopped"));
    EXPECT_EQ(h.run(h.service->getState()).lastDisconnectError, URLFilterError::configurationDisabled);
}

TEST(URLFilterServiceStartup, AnEnabledConfigurationWithoutTheSwitchIsSwitchedOff) {
    struct Case {
        bool enabled;
        bool intent;
        bool protection;
        bool enabledAfter;
    };
    // The enabled flag survives when the intent and the switch are both on, as in the third row;
    // either one missing turns it off. The last row is already disabled, so no save may happen at
    // all.
    const Case cases[] = {
        {true, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
        {false, false, false, false},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        h.setIntent(c.intent);
        h.setProtection(c.protection);
        h.manager->setStoredConfiguration(ServiceHarness::installed(c.enabled));
        h.run(h.service->start());
        EXPECT_EQ(h.manager->storedConfiguration()->enabled, c.enabledAfter);
        // The log line is expected exactly when the flag has to fall: the first row gives true &&
        // !false, so true, and the third gives true && !true, so false.
        EXPECT_EQ(h.logged("URLFilter auto-disabled successfully"), c.enabled && !c.enabledAfter);
        if (!c.enabled) {
            EXPECT_EQ(h.manager->count(URLFilterManagerCall::saveToPreferences), 0u);
        }
        EXPECT_EQ(h.counters().statePublishingSuspensions, 0);
    }
}
