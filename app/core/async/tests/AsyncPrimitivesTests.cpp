/*
 * Exercises the lock, the debouncer and the service base with tasks on the real thread pool. Time
 * in the debouncer tests moves only when a test advances its manual clock, so one-second waits
 * cost no real second. Since pool tasks progress on their own, the tests poll with eventually()
 * until a waiter or sleep is registered before they take the next step.
 */
#include <gtest/gtest.h>

#include "testsupport/Eventually.h"

#include <atomic>
#include <thread>

#include "app/core/async/AsyncSerialLock.h"
#include "app/core/async/Debouncer.h"
#include "app/core/async/RestartableService.h"
#include "platform/runtime/ManualClock.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva::app {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

using tessiva::testing::eventually;

struct Order {
    std::mutex mutex;
    std::vector<int> holders;
    void add(int who) {
        std::lock_guard g(mutex);
        holders.push_back(who);
    }
};

// Ends without unlocking, so the lock stays held after the task is done and the test decides when
// to hand it over.
Task<void> takeAndRecord(AsyncSerialLock& lock, Order& order, int who) {
    co_await lock.lock();
    order.add(who);
}

TEST(AsyncSerialLockTest, WaitersGetTheLockInTheOrderTheyAsked) {
    AsyncSerialLock lock;
    Order order;
    runtime::blockOn(runtime::poolExecutor(), takeAndRecord(lock, order, 0));  // the holder
    std::vector<runtime::TaskHandle> waiting;
    for (int who = 1; who <= 3; ++who) {
        waiting.push_back(runtime::spawn(runtime::poolExecutor(), takeAndRecord(lock, order, who)));
        // Waiting for each task to queue before spawning the next fixes the arrival order; the
        // pool could otherwise run them in another order.
        ASSERT_TRUE(eventually([&] { return lock.waiterCount() == static_cast<size_t>(who); }));
    }
    for (int handover = 1; handover <= 3; ++handover) {
        lock.unlock();
        waiting[handover - 1].wait();
        // The flag never drops during a handover, even after the third, when the queue is empty
        // but the last waiter still holds the lock.
        EXPECT_TRUE(lock.isLocked());
    }
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
    EXPECT_EQ(order.holders, (std::vector<int>{0, 1, 2, 3}));
    // A free lock is taken at once.
    runtime::blockOn(runtime::poolExecutor(), takeAndRecord(lock, order, 4));
    EXPECT_TRUE(lock.isLocked());
}

struct DebounceProbe {
    std::atomic<int> actions{0};
    std::atomic<int> lastAction{0};
    std::atomic<int> cancels{0};
};

Task<void> recordAction(DebounceProbe& probe, int id) {
    // Set before the counter, so a test that has seen the count rise also reads the matching id.
    probe.lastAction = id;
    ++probe.actions;
    co_return;
}

TEST(DebouncerTest, OnlyTheLastOfABurstRunsOneSecondAfterIt) {
    auto clock = std::make_shared<runtime::ManualClock>();
    Debouncer debouncer(clock);
    DebounceProbe probe;
    debouncer.debounce([&] { return recordAction(probe, 1); }, [&] { ++probe.cancels; });
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(500ms);
    // The time of the first request. The second comes at 500 ms and waits a full second, so it is
    // due at 1500 ms, not at the first one's 1000 ms.
    const auto start = clock->now() - 500ms;
    debouncer.debounce([&] { return recordAction(probe, 2); }, [&] { ++probe.cancels; });
    // The new wait is registered and the old one withdrawn.
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1 && clock->nextDue() == start + 1500ms; }));
    EXPECT_EQ(probe.cancels.load(), 1);
    clock->advance(999ms);
    // The clock now stands at 1499 ms; this real pause gives an action that fired too early the
    // chance to show up.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(probe.actions.load(), 0);
    clock->advance(1ms);
    ASSERT_TRUE(eventually([&] { return probe.actions.load() == 1; }));
    EXPECT_EQ(probe.lastAction.load(), 2);
    EXPECT_EQ(probe.cancels.load(), 1);
}

Task<void> longAction(runtime::ManualClock& clock, DebounceProbe& probe, std::atomic<bool>& sawCancel) {
    ++probe.actions;
    try {
        co_await runtime::sleep(clock, 3600s);
    } catch (...) {
        // Records that cancellation reached the action, then rethrows so that the task ends with
        // the abort, which the debouncer does not report.
        sawCancel = true;
        throw;
    }
}

TEST(DebouncerTest, ARequestDuringARunningActionCancelsItAndWaitsAgain) {
    auto clock = std::make_shared<runtime::ManualClock>();
    Debouncer debouncer(clock);
    DebounceProbe probe;
    std::atomic<bool> sawCancel{false};
    debouncer.debounce([&] { return longAction(*clock, probe, sawCancel); }, [&] { ++probe.cancels; });
    ASSERT_TRUE(eventually([&] { return clock->pendingCount() == 1; }));
    clock->advance(1s);
    // The single pending sleep is now the action's own hour, not the debounce wait, so the next
    // request meets a running action.
    ASSERT_TRUE(eventually([&] { return probe.actions.load() == 1 && clock->pendingCount() == 1; }));
    const auto now = clock->now();
    debouncer.debounce([&] { return recordAction(probe, 2); }, [&] { ++probe.cancels; });
    ASSERT_TRUE(eventually([&] { return sawCancel.load(); }));
    EXPECT_EQ(probe.cancels.load(), 1);
    ASSERT_TRUE(eventually([&] { return clock->nextDue() == now + 1s; }));
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return probe.lastAction.load() == 2; }));
}

// Adds nothing of its own, which shows that the base implements the whole interface.
class MailFiltersUpdaterNoOp final : public RestartableServiceBase {};

TEST(RestartableServiceTest, StartAndStopLogTheDynamicTypeName) {
    testing::ScopedLogCapture capture(LogLevel::debug);
    MailFiltersUpdaterNoOp service;
    EXPECT_FALSE(service.isStarted());
    service.start();
    EXPECT_TRUE(service.isStarted());
    service.stop();
    EXPECT_FALSE(service.isStarted());
    const auto texts = capture.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("[MailFiltersUpdaterNoOp] Started"), std::string::npos);
    EXPECT_NE(texts[1].find("[MailFiltersUpdaterNoOp] Stopped"), std::string::npos);
}

}  // namespace
}  // namespace tessiva::app
