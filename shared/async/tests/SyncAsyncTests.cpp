/*
 * Checks the executor's ordering and its error path. The ordering test holds a job in a
 * manual-clock sleep, queues another behind it and ends with a sync call, whose return shows that
 * the earlier jobs are done. A mutex-guarded journal records the order in which the jobs ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/runtime/ManualClock.h"
#include "shared/async/SyncAsync.h"
#include "testsupport/Eventually.h"

namespace tessiva {
namespace {

using namespace std::chrono_literals;
using runtime::Task;

struct Journal {
    std::mutex mutex;
    std::vector<std::string> entries;
    void add(std::string e) {
        std::lock_guard g(mutex);
        entries.push_back(std::move(e));
    }
};

Task<void> slowJob(runtime::ManualClock& clock, Journal& journal) {
    journal.add("A:start");
    co_await runtime::sleep(clock, 1s);
    journal.add("A:end");
}

Task<void> quickJob(Journal& journal, std::string name) {
    journal.add(name);
    co_return;
}

TEST(SyncAsyncTest, AJobThatSuspendsFinishesBeforeTheNextStarts) {
    runtime::ManualClock clock;
    Journal journal;
    SyncAsync serial("test.serial");
    serial.async([&] { return slowJob(clock, journal); });
    serial.async([&] { return quickJob(journal, "B"); });
    // One pending timer means A has reached its sleep, so advancing the clock by 1s below will
    // wake it.
    ASSERT_TRUE(testing::eventually([&] { return clock.pendingCount() == 1; }));
    std::this_thread::sleep_for(20ms);  // B must not slip in while A waits
    {
        std::lock_guard g(journal.mutex);
        EXPECT_EQ(journal.entries, std::vector<std::string>{"A:start"});
    }
    clock.advance(1s);
    int value = serial.sync<int>([&]() -> Task<int> {
        // The inner lambda takes the journal as a parameter because its closure is a temporary
        // that dies before the task is awaited; a capture would dangle.
        return [](Journal& j) -> Task<int> {
            j.add("C");
            co_return 7;
        }(journal);
    });
    EXPECT_EQ(value, 7);
    EXPECT_EQ(journal.entries, (std::vector<std::string>{"A:start", "A:end", "B", "C"}));
}

TEST(SyncAsyncTest, SyncRethrowsTheClosuresError) {
    SyncAsync serial("test.errors");
    EXPECT_THROW(serial.sync<int>([]() -> Task<int> {
                     return []() -> Task<int> {
                         throw std::invalid_argument("bad input");
                         // Unreachable, but it makes the lambda a coroutine, so the throw happens
                         // inside the task.
                         co_return 0;
                     }();
                 }),
                 std::invalid_argument);
    // The executor keeps working after a failed job.
    EXPECT_EQ(serial.sync<int>([]() -> Task<int> { return []() -> Task<int> { co_return 3; }(); }), 3);
}

}  // namespace
}  // namespace tessiva
