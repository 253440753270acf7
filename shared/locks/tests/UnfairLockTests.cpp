/*
 * Exercises UnfairLock under contention, through try_lock from a second thread, and in two misuses
 * that must abort the process.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "shared/locks/UnfairLock.h"

namespace tessiva {
namespace {

TEST(UnfairLockTest, TwoThreadsIncrementingUnderTheLockLoseNoUpdate) {
    UnfairLock lock;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            std::lock_guard guard(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
}

TEST(UnfairLockTest, TryLockFailsWhileAnotherThreadHoldsIt) {
    UnfairLock lock;
    lock.lock();
    bool acquired = true;
    // Runs on another thread because try_lock on the holding thread aborts instead of returning
    // false. The join makes the write to acquired visible here.
    std::thread([&] { acquired = lock.try_lock(); }).join();
    EXPECT_FALSE(acquired);
    lock.unlock();
    std::thread([&] {
        acquired = lock.try_lock();
        // Must be released on this same thread, as unlocking from the main one would abort.
        if (acquired) lock.unlock();
    }).join();
    EXPECT_TRUE(acquired);
}

using UnfairLockDeathTest = ::testing::Test;

TEST_F(UnfairLockDeathTest, RelockingOnTheHoldingThreadStopsTheProcess) {
    // This style runs the death test in a freshly started copy of the test program.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            UnfairLock lock;
            lock.lock();
            lock.lock();
        },
        "locked again");
}

TEST_F(UnfairLockDeathTest, UnlockingWithoutHoldingStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            UnfairLock lock;
            lock.unlock();
        },
        "does not hold");
}

}  // namespace
}  // namespace tessiva
