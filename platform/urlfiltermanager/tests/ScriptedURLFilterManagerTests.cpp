/*
 * Checks the scripted manager on its own: first its local and stored configurations, then the
 * tools tests steer it with. Those tools make the next call of one kind fail or wait, send
 * statuses to subscribers and record the calls made. Coroutine calls run on the pool executor, and
 * blockOn waits for their result or rethrows their error.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Runtime.h"
#include "platform/urlfiltermanager/ScriptedURLFilterManager.h"

using namespace tessiva::platform;
using tessiva::runtime::blockOn;
using tessiva::runtime::poolExecutor;
using tessiva::runtime::AsyncStream;
using tessiva::runtime::Task;

namespace {

// Takes the manager by reference, so it must outlive the task; the caller ensures that by blocking
// until the task is done.
Task<void> stageAndSave(ScriptedURLFilterManager& manager) {
    co_await manager.loadFromPreferences();
    manager.setConfiguration("https://pir.test", std::nullopt, "t", "provider");
    manager.setEnabled(true);
    co_await manager.saveToPreferences();
}

// The stream is taken by value, so the suspended coroutine keeps its own handle to it.
Task<std::optional<URLFilterManagerStatus>> nextStatus(AsyncStream<URLFilterManagerStatus> stream) {
    co_return co_await stream.next();
}

}  // namespace

// The double keeps the system's rules that the services rely on.
TEST(ScriptedURLFilterManager, LocalCopyAndUnchangedSaves) {
    ScriptedURLFilterManager manager;
    blockOn(poolExecutor(), stageAndSave(manager));
    ASSERT_TRUE(manager.storedConfiguration());
    EXPECT_EQ(manager.storedConfiguration()->pirServerURL, "https://pir.test");

    manager.setEnabled(false);
    EXPECT_TRUE(manager.storedConfiguration()->enabled) << "setters change only the local copy";
    // This load drops the unsaved setEnabled(false). Without it the local copy would differ from
    // the stored one, and the save below would not be refused as unchanged.
    blockOn(poolExecutor(), manager.loadFromPreferences());
    EXPECT_TRUE(manager.configuration().enabled) << "a load refreshes the local copy";
    try {
        blockOn(poolExecutor(), manager.saveToPreferences());
        FAIL() << "an unchanged save is refused";
    } catch (const URLFilterManagerError& error) {
        EXPECT_EQ(error.code(), URLFilterManagerErrorCode::configurationUnchanged);
    }
    blockOn(poolExecutor(), manager.removeFromPreferences());
    EXPECT_FALSE(manager.storedConfiguration());
    EXPECT_FALSE(manager.configuration().pirServerURL);
}

TEST(ScriptedURLFilterManager, FailuresGatesEventsAndJournal) {
    ScriptedURLFilterManager manager;
    // The failure and the hold both apply to one call, the next to arrive, and are used up by it.
    manager.failNext(URLFilterManagerCall::refreshPIRParameters, URLFilterManagerError(42));
    manager.holdNext(URLFilterManagerCall::refreshPIRParameters);
    // Shared ownership lets the completion callback, which may run on a pool thread, write the
    // exception safely.
    auto failure = std::make_shared<std::exception_ptr>();
    auto held = tessiva::runtime::spawn(poolExecutor(), manager.refreshPIRParameters(),
                                        [failure](std::exception_ptr e) { *failure = e; });
    // The spawned call must have arrived before the second one is made. Otherwise the second could
    // take the hold, and blockOn would wait for a release that comes only after it.
    manager.waitUntilHeld(URLFilterManagerCall::refreshPIRParameters);
    EXPECT_FALSE(held.isFinished());
    blockOn(poolExecutor(), manager.refreshPIRParameters());  // not held, not failing
    manager.release(URLFilterManagerCall::refreshPIRParameters);
    // The exception pointer is read only after the task has finished.
    held.wait();
    ASSERT_TRUE(*failure) << "the failure stays with the call that arrived first";
    EXPECT_THROW(std::rethrow_exception(*failure), URLFilterManagerError);
    EXPECT_EQ(URLFilterManagerError(42).what(), std::string("URLFilterManagerError(rawValue: 42)"));

    // Both streams exist before the status is sent, and each receives its own copy of it.
    auto first = manager.statusUpdates();
    auto second = manager.statusUpdates();
    manager.sendStatus(URLFilterManagerStatus::running);
    EXPECT_EQ(blockOn(poolExecutor(), nextStatus(first)), URLFilterManagerStatus::running);
    EXPECT_EQ(blockOn(poolExecutor(), nextStatus(second)), URLFilterManagerStatus::running);
    EXPECT_EQ(blockOn(poolExecutor(), manager.status()), URLFilterManagerStatus::running);
    // The failed call is recorded like the successful one, while subscribing and the steering
    // calls leave no entry.
    EXPECT_EQ(manager.journal(),
              (std::vector<std::string>{"refreshPIRParameters", "refreshPIRParameters", "status"}));
}
