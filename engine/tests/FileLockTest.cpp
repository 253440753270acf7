/*
 * These tests drive FileLock from three sides: nested use by one thread, rivalry between threads
 * sharing one lock object, and rivalry with another holder of the file. The other holder is either
 * a second FileLock on the same path or a child process that keeps the lock until its input
 * closes. Deadlines keep the attempts that are expected to fail from blocking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/FileLock.h"
#include "engine/Schema.h"
#include "engine/tests/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace tessiva::engine {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

class FileLockTest : public ::testing::Test {
protected:
    tessiva::testing::TempDir dir{"engine-lock"};
    std::filesystem::path lockPath() const { return dir / ".webext" / Schema::LOCK_FILE_NAME; }
    // The directory must exist first, because opening a lock inside a missing directory yields
    // nothing.
    void SetUp() override { std::filesystem::create_directories(dir / ".webext"); }

    // A probe process that holds the lock until its input closes.
    std::unique_ptr<ChildProcess> holdInOtherProcess() {
        auto child = std::make_unique<ChildProcess>(std::vector<std::string>{TESSIVA_ENGINE_PROBE, "hold", dir.path()});
        std::string line;
        // Reading this line waits until the child really has the lock; without it a test could win
        // the race. EXPECT is used because gtest's fatal ASSERT macros need a function returning
        // void.
        EXPECT_TRUE(child->readLine(line));
        EXPECT_EQ(line, "locked");
        return child;
    }
    // Tries once without waiting, through a separate FileLock, and lets go again so the check
    // leaves no hold behind.
    bool otherProcessCanLock() {
        auto lock = FileLock::open(lockPath());
        return lock->lock(std::chrono::steady_clock::now()) && lock->unlock();
    }
};

TEST_F(FileLockTest, NestedHoldsTakeTheFileLockOnce) {
    auto lock = FileLock::open(lockPath());
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->lock());
    EXPECT_TRUE(lock->lock());
    // Another descriptor on the same file stands for another process.
    auto other = FileLock::open(lockPath());
    EXPECT_FALSE(other->lock(std::chrono::steady_clock::now()));
    EXPECT_TRUE(lock->unlock());
    // Two holds less one unlock leaves one, so the file must still be locked.
    EXPECT_FALSE(other->lock(std::chrono::steady_clock::now()));
    EXPECT_TRUE(lock->unlock());
    EXPECT_TRUE(other->lock(std::chrono::steady_clock::now()));
    EXPECT_TRUE(other->unlock());
}

TEST_F(FileLockTest, UnlockWithoutHoldReturnsFalse) {
    auto lock = FileLock::open(lockPath());
    EXPECT_FALSE(lock->unlock());
    EXPECT_TRUE(lock->lock());
    EXPECT_TRUE(lock->unlock());
}

TEST_F(FileLockTest, ThreadThatDoesNotHoldTheLockCannotUnlockIt) {
    auto lock = FileLock::open(lockPath());
    ASSERT_TRUE(lock->lock());
    bool unlockedByOther = true;
    std::thread([&] { unlockedByOther = lock->unlock(); }).join();
    EXPECT_FALSE(unlockedByOther);
    // The refused unlock must leave the owner's hold intact.
    EXPECT_TRUE(lock->unlock());
}

TEST_F(FileLockTest, DeadlineTimesOutWhileAnotherProcessHolds) {
    auto holder = holdInOtherProcess();
    auto lock = FileLock::open(lockPath());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock->lock(start + 50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    EXPECT_FALSE(lock->lock(start - 1s));  // a past deadline gives up at once
    // The thread lock was not left taken: another thread gets through once the other
    // process lets go.
    holder->closeInput();
    EXPECT_EQ(holder->wait(), 0);
    bool taken = false;
    // A fresh thread is needed: this one could re-enter a hold it had left behind and hide the
    // mistake. The five second deadline turns a stuck lock into a failure instead of a hang.
    std::thread([&] {
        taken = lock->lock(std::chrono::steady_clock::now() + 5s);
        if (taken) lock->unlock();
    }).join();
    EXPECT_TRUE(taken);
}

TEST_F(FileLockTest, ThreadsOfOneProcessQueue) {
    auto lock = FileLock::open(lockPath());
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(lock->lock());
                // The counter moves only between lock and unlock, so each thread should read 1;
                // two threads inside together could read 2.
                int now = ++inside;
                maxInside = std::max(maxInside.load(), now);
                --inside;
                lock->unlock();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(maxInside.load(), 1);
}

TEST_F(FileLockTest, DestroyingAHeldLockReleasesIt) {
    auto lock = FileLock::open(lockPath());
    ASSERT_TRUE(lock->lock());
    lock.reset();
    EXPECT_TRUE(otherProcessCanLock());
}

TEST_F(FileLockTest, LockFileIsCreatedPrivateAndKeptAsIs) {
    EXPECT_FALSE(FileLock::open(dir / "missing" / "lock"));
    dir.write(".webext/lock", "keep");
    auto lock = FileLock::open(lockPath());
    ASSERT_TRUE(lock);
    EXPECT_EQ(dir.read(".webext/lock"), "keep");
    auto fresh = FileLock::open(dir / ".webext" / "fresh");
    // Masking with perms::all drops the file type, leaving exactly read and write for the owner.
    EXPECT_EQ(std::filesystem::status(dir / ".webext" / "fresh").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tessiva::engine
