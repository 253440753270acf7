/*
 * Exercises the Safari extension status manager with scripted answers and a hand-advanced clock,
 * so no test waits for real time. The first three tests inject a QueryScript as the manager's
 * query, and its call count tells a cached answer from a fresh one. Small coroutine wrappers turn
 * the manager's awaitable calls into tasks that blockOn runs to completion. The last test swaps
 * the script for a query built over a ContentBlockerHost.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/pipeline/reload/SafariExtensionStatusManager.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using runtime::Task;
using Answer = SafariExtensionStatusManagerImpl::Answer;

// The returned query captures this, so a script must stay in place and outlive the manager that
// uses it; the tests declare it first. The answers map has no lock and is changed only while no
// check is running.
struct QueryScript {
    std::atomic<int> queries{0};
    std::map<SafariBlockerType, Answer> answers;

    SafariExtensionStatusManagerImpl::Query query() {
        return [this](SafariBlockerType type) -> Task<Answer> {
            ++queries;
            auto it = answers.find(type);
            // A blocker with no scripted answer counts as enabled without an error, so a test
            // lists only the exceptions.
            co_return it == answers.end() ? Answer{true, std::nullopt} : it->second;
        };
    }
};

Task<bool> check(SafariExtensionStatusManagerImpl& m, SafariBlockerType type) {
    co_return co_await m.checkIfExtensionEnabled(type);
}

Task<std::optional<std::string>> firstDisabled(SafariExtensionStatusManagerImpl& m) {
    co_return co_await m.extensionsEnabledState();
}

TEST(SafariExtensionStatusManagerTest, AnswersFromTheCacheForLessThanTheTtl) {
    auto clock = std::make_shared<runtime::ManualClock>();
    QueryScript script;
    SafariExtensionStatusManagerImpl manager(script.query(), clock);
    auto run = [&] { return runtime::blockOn(runtime::poolExecutor(), check(manager, SafariBlockerType::general)); };
    EXPECT_TRUE(run());
    clock->advance(200ms);
    EXPECT_TRUE(run());
    EXPECT_EQ(script.queries.load(), 1);
    // The cache hit at 200 ms must not restart the entry's age. If it did, the answer would be
    // only 175 ms old here and the count would stay at 1.
    clock->advance(175ms);  // 0.375 s after the answer: asked again
    EXPECT_TRUE(run());
    EXPECT_EQ(script.queries.load(), 2);
}

TEST(SafariExtensionStatusManagerTest, AFailedQueryIsLoggedAndCachedAsDisabled) {
    auto clock = std::make_shared<runtime::ManualClock>();
    QueryScript script;
    // No enabled value together with an error is how a failed query looks to the manager.
    script.answers[SafariBlockerType::general] = Answer{std::nullopt, DomainError{"SFErrorDomain", 1, {}}};
    SafariExtensionStatusManagerImpl manager(script.query(), clock);
    testing::ScopedLogCapture capture(LogLevel::error);
    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), check(manager, SafariBlockerType::general)));
    EXPECT_TRUE(capture.contains("Error checking general extension state: noExtensionFound"));
    clock->advance(100ms);
    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), check(manager, SafariBlockerType::general)));
    // The second check, 100 ms later, is served from the cache, so a failure does not trigger a
    // new query on every call.
    EXPECT_EQ(script.queries.load(), 1);
}

TEST(SafariExtensionStatusManagerTest, FirstDisabledBlockerStopsTheWalk) {
    auto clock = std::make_shared<runtime::ManualClock>();
    QueryScript script;
    script.answers[SafariBlockerType::custom] = Answer{false, std::nullopt};
    script.answers[SafariBlockerType::advanced] = Answer{false, std::nullopt};
    SafariExtensionStatusManagerImpl manager(script.query(), clock);
    // Two blockers are disabled, but custom is reached before advanced. Six queries mean five
    // enabled answers and then the one that ends the walk.
    EXPECT_EQ(runtime::blockOn(runtime::poolExecutor(), firstDisabled(manager)),
              std::string(bundleIdentifier(SafariBlockerType::custom)));
    EXPECT_EQ(script.queries.load(), 6);  // advanced is never asked
    script.answers.clear();
    // The disabled answer for custom is still cached, so the clock has to pass its lifetime before
    // the cleared script can take effect.
    clock->advance(1s);
    EXPECT_EQ(runtime::blockOn(runtime::poolExecutor(), firstDisabled(manager)), std::nullopt);
}

TEST(SafariExtensionStatusManagerTest, ReadsTheHostsEnabledStates) {
    testing::TempDir dir;
    std::map<std::string, platform::ContentBlockerHost::Blocker> blockers;
    for (auto type : allSafariBlockerTypes()) {
        blockers[std::string(bundleIdentifier(type))] = {dir / "rules.json", type != SafariBlockerType::advanced};
    }
    auto host = std::make_shared<platform::ContentBlockerHost>(blockers, dir / "store", dir / "states.json");
    // Privacy starts with the same Blocker values as general, so the different answers below can
    // come only from this call.
    host->setEnabled(std::string(bundleIdentifier(SafariBlockerType::privacy)), false);
    SafariExtensionStatusManagerImpl manager(SafariExtensionStatusManagerImpl::hostQuery(host),
                                             std::make_shared<runtime::ManualClock>());
    EXPECT_TRUE(runtime::blockOn(runtime::poolExecutor(), check(manager, SafariBlockerType::general)));
    EXPECT_FALSE(runtime::blockOn(runtime::poolExecutor(), check(manager, SafariBlockerType::privacy)));
}

}  // namespace
}  // namespace tessiva::app
