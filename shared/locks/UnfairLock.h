#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace tessiva {

// The library's mutual-exclusion lock for small shared state. Not recursive, and not
// fair: locking it again on the thread that holds it, or unlocking it from a thread
// that does not hold it, is a programming error that stops the process.
// Meets BasicLockable and Lockable, so std::lock_guard and std::unique_lock work.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    // True when the calling thread holds the lock (for assertions).
    bool isHeldByCurrentThread() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
};

}  // namespace tessiva
