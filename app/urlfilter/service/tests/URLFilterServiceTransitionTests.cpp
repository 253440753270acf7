/*
 * Exercises the service's changes to the system configuration: who may switch it on or off, what
 * is staged and saved, how failures are retried or reported, and how a newer change ends an older
 * one. Small helpers reduce a stored configuration to three states and a failure to its kind, so
 * that tables of cases can be compared directly. Races are made repeatable by parking a toggle in
 * a held manager call or in a retry delay on the harness clock. The service is not started in
 * these cases, so the first manager calls belong to the change itself.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/urlfilter/service/URLFilterServiceError.h"
#include "app/urlfilter/service/tests/ServiceHarness.h"

using namespace tessiva::app;
using namespace tessiva::app::test_support;
using namespace std::chrono_literals;
using Kind = URLFilterServiceError::Kind;

namespace {

// The states a case starts from and ends in; whether the filter actually runs is not part of them.
enum class Config { none, disabled, enabled };

std::optional<URLFilterConfiguration> configuration(Config config) {
    if (config == Config::none) return std::nullopt;
    return ServiceHarness::installed(config == Config::enabled);
}

// Reads back what the manager stores, not what the service believes. A record without a server URL
// counts as none, so a case expecting disabled or enabled also requires a configured server.
Config configOf(const ServiceHarness& h) {
    auto stored = h.manager->storedConfiguration();
    if (!stored || !stored->pirServerURL) return Config::none;
    return stored->enabled ? Config::enabled : Config::disabled;
}

// Rethrowing is how the type behind an exception_ptr is found. A null pointer must not be
// rethrown, so it is checked first; null and exceptions of other types both give nullopt, which
// equals no Kind and fails the comparison.
std::optional<Kind> kindOf(const std::exception_ptr& failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const URLFilterServiceError& error) {
        return error.kind();
    } catch (...) {
    }
    return std::nullopt;
}

// As the failure of a save, this makes the service give up after one attempt instead of retrying.
const URLFilterManagerError kDenied(URLFilterManagerErrorCode::configurationPermissionDenied);

}  // namespace

// Who may switch the system configuration, as the user and the protection switch change.
TEST(URLFilterServiceTransitions, CombinedBehaviour) {
    using Action = std::function<void(ServiceHarness&)>;
    const Action userOn = [](ServiceHarness& h) { h.run(h.service->setEnabledByUser(true)); };
    const Action userOff = [](ServiceHarness& h) { h.run(h.service->setEnabledByUser(false)); };
    const Action sync = [](ServiceHarness& h) { h.run(h.service->syncWithProtectionSwitch()); };
    struct Case {
        const char* name;
        Config initial;
        bool intent;
        bool protection;
        Action action;
        Config expected;
        std::optional<std::string> intentAfter;
    };
    // Rows give the starting configuration, intent and switch, then the action, then the expected
    // configuration and intent. A sync with nothing installed creates nothing even with both
    // wishes on, while a user toggle does create a configuration, disabled if the switch is off.
    // Switching protection off keeps the intent true, which lets a later sync enable the filter
    // again.
    const Case cases[] = {
        {"user turns on, switch on", Config::none, false, true, userOn, Config::enabled, "true"},
        {"user turns on, switch off", Config::none, false, false, userOn, Config::disabled, "true"},
        {"user turns on, switch off, then the switch goes on", Config::none, false, false,
         [&](ServiceHarness& h) {
             userOn(h);
             h.setProtection(true);
             sync(h);
         },
         Config::enabled, "true"},
        {"user turns off", Config::enabled, true, true, userOff, Config::disabled, "false"},
        {"user turns off without a configuration", Config::none, true, true, userOff, Config::none, "false"},
        {"switch goes off", Config::enabled, true, false, sync, Config::disabled, "true"},
        {"switch goes on, intent on", Config::disabled, true, true, sync, Config::enabled, "true"},
        {"switch goes on, intent on, nothing installed", Config::none, true, true, sync, Config::none, "true"},
        {"switch goes on, intent off", Config::enabled, false, true, sync, Config::disabled, "false"},
        {"intent restored", Config::disabled, true, true,
         [](ServiceHarness& h) { h.run(h.service->restoreIntentIfNeeded()); }, Config::enabled, "true"},
        {"intent not set, nothing restored", Config::disabled, false, true,
         [](ServiceHarness& h) { h.run(h.service->restoreIntentIfNeeded()); }, Config::disabled, "false"},
        {"the system refuses permission", Config::disabled, false, true,
         [](ServiceHarness& h) {
             h.manager->failNext(URLFilterManagerCall::saveToPreferences, kDenied);
             EXPECT_EQ(kindOf(h.failureOf(h.service->setEnabledByUser(true))), Kind::saveFailed);
         },
         Config::disabled, "false"},
        {"removed by the service", Config::enabled, true, true,
         [](ServiceHarness& h) { h.run(h.service->removeConfiguration()); }, Config::none, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceHarness h;
        h.setIntent(c.intent);
        h.setProtection(c.protection);
        h.manager->setStoredConfiguration(configuration(c.initial));
        c.action(h);
        EXPECT_EQ(configOf(h), c.expected);
        EXPECT_EQ(h.intentItem(), c.intentAfter);
        EXPECT_EQ(h.counters().statePublishingSuspensions, 0) << "publishing is resumed on every path";
        // Makes sure the service holds a state before its own view is compared; the refresh loads
        // one if none is cached yet.
        h.run(h.service->refreshInstalledState());
        EXPECT_EQ(h.service->isInstalled(), c.expected != Config::none);
    }
}

// A created configuration carries exactly these values, in one staging, then is saved
// and reloaded.
TEST(URLFilterServiceTransitions, CreatesTheConfigurationOfTheStoredLevel) {
    ServiceHarness h;
    h.setProtection(true);
    h.setCredential("pa55-word");
    h.run(h.service->setEnabledByUser(true));

    EXPECT_EQ(h.manager->storedConfiguration(), ServiceHarness::installed(true, "pa55-word"));
    // The whole call order is compared, so an extra, missing or moved call fails. Loading and
    // reading the state come first, then the staging setters, then the save that stores what they
    // staged. The PIR refresh follows the save, and status and error are read again at the end.
    const std::vector<std::string> journal = {
        "loadFromPreferences", "lastDisconnectError", "status",
        "setConfiguration", "setPrefilterFetchInterval(2700)", "setShouldFailClosed(false)", "setEnabled(true)",
        "setLocalizedDescription(Tessiva)", "saveToPreferences", "refreshPIRParameters",
        "status", "lastDisconnectError",
    };
    EXPECT_EQ(h.manager->journal(), journal);
    EXPECT_TRUE(h.logged("URLFilter configuration created: level=essential, server=https://pir.test, enabled=true"));
    EXPECT_TRUE(h.logged("URLFilter setEnabled(true) succeeded on attempt 1"));
    // One for the creation, one when the toggle's suspension ends.
    EXPECT_EQ(h.events.count(AppEvent::urlFilterConfigurationChanged), 2);
    EXPECT_FALSE(h.counters().needsRuntimeReload);
    EXPECT_TRUE(h.service->isInstalled());

    // The token carries the credential: neither may reach the log.
    const auto token = ServiceHarness::installed(true, "pa55-word").pirAuthenticationToken;
    for (const auto& line : h.capture.texts()) {
        EXPECT_EQ(line.find("pa55-word"), std::string::npos) << line;
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

TEST(URLFilterServiceTransitions, StagesTheLevelsTokenOrTheDevelopersVerbatim) {
    struct Case {
        int64_t storedLevel;
        std::optional<URLFilterProtectionLevel> overridden;
        std::string credential;
        URLFilterProtectionLevel staged;
        std::string token;  // empty: built for `staged`
    };
    // Stored level 7 is staged as essential, 1 as safe and 2 as family. A fixed token replaces the
    // built one when it belongs to the staged level: the third row uses it verbatim, while the
    // last row overrides family with safe staged and so still expects a built token.
    const Case cases[] = {
        {7, std::nullopt, "c", URLFilterProtectionLevel::essential, ""},
        {1, std::nullopt, "", URLFilterProtectionLevel::safe, ""},
        {2, URLFilterProtectionLevel::family, "c", URLFilterProtectionLevel::family, "fixed-token"},
        {1, URLFilterProtectionLevel::family, "c", URLFilterProtectionLevel::safe, ""},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        h.setProtection(true);
        h.setLevel(c.storedLevel);
        h.setCredential(c.credential);
        if (c.overridden) h.levels.at(*c.overridden).pirAuthenticationToken = "fixed-token";
        h.run(h.service->setEnabledByUser(true));
        const auto expected = c.token.empty() ? makePIRAuthenticationToken(c.staged, c.credential) : c.token;
        EXPECT_EQ(h.manager->storedConfiguration()->pirAuthenticationToken, expected) << c.storedLevel;
        EXPECT_TRUE(h.logged(fmt::format("URLFilter configuration created: level={}", name(c.staged))));
    }
}

TEST(URLFilterServiceTransitions, ThreeRetryableFailuresWarnTwiceThenFail) {
    ServiceHarness h;
    h.setProtection(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    // Three queued failures use up all three attempts. The failing step is the refresh, after a
    // save that went through.
    h.manager->failNext(URLFilterManagerCall::refreshPIRParameters, std::runtime_error("reload refused"), 3);
    auto call = h.background(h.service->setEnabledByUser(true));
    h.clock->waitForScheduled(1);
    h.clock->advance(1s);
    // The scheduled count is a total: 1 for the first delay, 2 once the second has been set as
    // well. Advancing 2 s before that would leave the second delay still to run and call.wait()
    // blocked.
    h.clock->waitForScheduled(2);
    h.clock->advance(2s);
    EXPECT_EQ(kindOf(call.wait()), Kind::setEnabledFailed);

    const std::string cause = "URLFilter runtime apply/refresh failed: reload refused";
    const std::vector<std::string> expected = {
        "URLFilter setEnabled(true) failed on attempt 1 (retrying in 1.0s): " + cause,
        "URLFilter setEnabled(true) failed on attempt 2 (retrying in 2.0s): " + cause,
        "URLFilter setEnabled(true) failed after 3 attempts: " + cause,
    };
    // Lines are collected in the order they were logged, so equality with expected proves order
    // and number together: two warnings, then one error.
    std::vector<std::string> found;
    for (const auto& record : h.capture.handler().records()) {
        for (const auto& line : expected)
            if (record.text.find(line) != std::string::npos) {
                found.push_back(line);
                EXPECT_EQ(record.level, line == expected[2] ? tessiva::LogLevel::error : tessiva::LogLevel::warning);
            }
    }
    EXPECT_EQ(found, expected);
    // An attempt repeats the save along with the refresh, hence three saves. As the last save was
    // not followed by a good refresh, the service still records that a reload is needed.
    EXPECT_EQ(h.manager->count(URLFilterManagerCall::saveToPreferences), 3u);
    EXPECT_TRUE(h.counters().needsRuntimeReload);
    EXPECT_EQ(h.intentItem(), "true") << "a failed toggle keeps the user's choice";
}

TEST(URLFilterServiceTransitions, ADeclinedPermissionIsNotRetriedAndClearsOnlyAnUnchangedIntent) {
    // Declined while nothing else happens: no retry, the intent is cleared.
    {
        ServiceHarness h;
        h.setProtection(true);
        h.manager->setStoredConfiguration(ServiceHarness::installed(false));
        h.manager->failNext(URLFilterManagerCall::saveToPreferences, kDenied);
        EXPECT_EQ(kindOf(h.failureOf(h.service->setEnabledByUser(true))), Kind::saveFailed);
        EXPECT_EQ(h.manager->count(URLFilterManagerCall::saveToPreferences), 1u);
        EXPECT_TRUE(h.logged("URLFilter setEnabled(true) is not retryable after attempt 1: URLFilter configuration "
                             "save failed: URLFilterManagerError.configurationPermissionDenied"));
        EXPECT_TRUE(h.logged("URLFilter enable declined; clearing the persisted intent"));
        EXPECT_EQ(h.intentItem(), "false");
        // One write stored the user's true, the second cleared it.
        EXPECT_EQ(h.counters().intentWriteGeneration, 2);
    }
    // The user chose again while the refused save was in flight (protection had gone
    // off meanwhile, so that choice only wrote the intent): the newer intent stays.
    {
        ServiceHarness h;
        h.setProtection(true);
        h.manager->setStoredConfiguration(ServiceHarness::installed(false));
        // Both settings apply to the same save: it is held first and fails once released.
        h.manager->failNext(URLFilterManagerCall::saveToPreferences, kDenied);
        h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
        auto first = h.background(h.service->setEnabledByUser(true));
        h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
        h.setProtection(false);
        h.run(h.service->setEnabledByUser(true));
        h.manager->release(URLFilterManagerCall::saveToPreferences);
        // The kind is saveFailed and not superseded, because the second toggle made no transition
        // of its own. Its intent write is newer than the first toggle's, though, and that is what
        // stops the clearing.
        EXPECT_EQ(kindOf(first.wait()), Kind::saveFailed);
        EXPECT_FALSE(h.logged("URLFilter enable declined"));
        EXPECT_EQ(h.intentItem(), "true");
    }
    // Declined while staging the disabled configuration (protection off): cleared, no failure.
    {
        ServiceHarness h;
        h.setProtection(false);
        h.manager->failNext(URLFilterManagerCall::saveToPreferences, kDenied);
        EXPECT_EQ(h.failureOf(h.service->setEnabledByUser(true)), nullptr);
        EXPECT_TRUE(h.logged("URLFilter enable declined; clearing the persisted intent"));
        EXPECT_EQ(h.intentItem(), "false");
    }
}

// A newer transition at any of the engine's four checks ends the older change as
// superseded, and the older one saves or reloads nothing after its check.
TEST(URLFilterServiceTransitions, ANewerTransitionSupersedesAtEachCheck) {
    // The points at which a change asks whether it is still the newest: before an attempt, before
    // creating a configuration, before saving an existing one and after the save.
    enum class Check { beforeAttempt, beforeCreating, beforeSaving, afterSaving };
    struct Case {
        Check check;
        Config initial;
    };
    const Case cases[] = {
        {Check::beforeAttempt, Config::disabled},
        {Check::beforeCreating, Config::none},
        {Check::beforeSaving, Config::disabled},
        {Check::afterSaving, Config::disabled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.check));
        ServiceHarness h;
        h.setProtection(true);
        h.manager->setStoredConfiguration(configuration(c.initial));
        // Holding the status read parks the toggle after its load and before staging. Without a
        // configuration the next check is the one before creating; with one it is the one before
        // saving. Holding the save leads to the check after it. For beforeAttempt nothing is held:
        // the first refresh fails, and the toggle is caught in its 1 s retry delay.
        const auto gate = c.check == Check::afterSaving ? URLFilterManagerCall::saveToPreferences : URLFilterManagerCall::status;
        if (c.check == Check::beforeAttempt)
            h.manager->failNext(URLFilterManagerCall::refreshPIRParameters, std::runtime_error("not yet"));
        else
            h.manager->holdNext(gate);

        auto toggle = h.background(h.service->setEnabledByUser(true));
        if (c.check == Check::beforeAttempt) h.clock->waitForScheduled(1);
        else
            h.manager->waitUntilHeld(gate);
        h.manager->clearJournal();
        h.run(h.service->setEnabledByUser(false));  // the newer transition
        // The journal was emptied while the older change was parked, so the calls up to this index
        // come from the newer one. The slice taken from here after the release holds the older
        // change's remaining calls, which may include reads but no save or refresh.
        const auto newer = h.manager->journal().size();
        if (c.check == Check::beforeAttempt) h.clock->advance(1s);
        else
            h.manager->release(gate);

        EXPECT_EQ(kindOf(toggle.wait()), Kind::superseded);
        EXPECT_TRUE(h.logged("URLFilter setEnabled(true) superseded by a newer transition"));
        EXPECT_TRUE(h.logged("URLFilter user toggle superseded by a newer transition"));
        const auto all = h.manager->journal();
        const std::vector<std::string> after(all.begin() + static_cast<long>(newer), all.end());
        EXPECT_EQ(std::count(after.begin(), after.end(), "saveToPreferences"), 0);
        EXPECT_EQ(std::count(after.begin(), after.end(), "refreshPIRParameters"), 0);
        EXPECT_EQ(h.intentItem(), "false");
        EXPECT_EQ(h.counters().statePublishingSuspensions, 0);
    }
}

// The second toggle runs to its end while the first is still held, so it does not queue behind it.
// The first learns after its release that it is outdated and leaves the stored false alone.
TEST(URLFilterServiceTransitions, OfTwoQuickTogglesTheSecondIsTheIntent) {
    ServiceHarness h;
    h.setProtection(true);
    h.manager->setStoredConfiguration(ServiceHarness::installed(false));
    h.manager->holdNext(URLFilterManagerCall::saveToPreferences);
    auto first = h.background(h.service->setEnabledByUser(true));
    h.manager->waitUntilHeld(URLFilterManagerCall::saveToPreferences);
    auto second = h.background(h.service->setEnabledByUser(false));
    EXPECT_EQ(second.wait(), nullptr);
    h.manager->release(URLFilterManagerCall::saveToPreferences);
    EXPECT_EQ(kindOf(first.wait()), Kind::superseded);
    EXPECT_TRUE(h.logged("URLFilter user toggle superseded by a newer transition"));
    EXPECT_EQ(h.intentItem(), "false");
}

// An answer that the save changed nothing is the wanted result when the flag is already true, so
// the first toggle succeeds and still refreshes. In the second block the stored flag is false and
// that answer is injected: the wanted value was not stored, so the toggle reports saveFailed.
TEST(URLFilterServiceTransitions, AnUnchangedSaveIsASuccessOnlyWhenTheFlagIsAlreadyRight) {
    {
        ServiceHarness h;
        h.setProtection(true);
        h.manager->setStoredConfiguration(ServiceHarness::installed(true));
        h.run(h.service->setEnabledByUser(true));
        EXPECT_TRUE(h.logged("URLFilter Configuration Unchanged"));
        EXPECT_EQ(h.manager->count(URLFilterManagerCall::refreshPIRParameters), 1u) << "reloaded as after a save";
        EXPECT_TRUE(h.logged("URLFilter setEnabled(true) succeeded on attempt 1"));
    }
    {
        ServiceHarness h;
        h.setProtection(true);
        h.manager->setStoredConfiguration(ServiceHarness::installed(false));
        h.manager->failNext(URLFilterManagerCall::saveToPreferences,
                            URLFilterManagerError(URLFilterManagerErrorCode::configurationUnchanged));
        EXPECT_EQ(kindOf(h.failureOf(h.service->setEnabledByUser(true))), Kind::saveFailed);
        EXPECT_FALSE(h.logged("URLFilter Configuration Unchanged"));
    }
}

// Turning off with nothing installed counts as done: the attempt is logged as succeeded, but
// nothing is staged or saved, so no configuration comes into being just to be disabled.
TEST(URLFilterServiceTransitions, DisablingWithoutAConfigurationSavesNothing) {
    ServiceHarness h;
    h.run(h.service->setEnabledByUser(false));
    EXPECT_TRUE(h.logged("URLFilter disable skipped: no configuration to disable"));
    EXPECT_TRUE(h.logged("URLFilter setEnabled(false) succeeded on attempt 1"));
    EXPECT_EQ(h.manager->count(URLFilterManagerCall::saveToPreferences), 0u);
    EXPECT_EQ(h.manager->count(URLFilterManagerCall::setConfiguration), 0u);
}
