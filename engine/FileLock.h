#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace tessiva::engine {

// An exclusive advisory lock on a file (flock) that excludes other processes, combined
// with a recursive thread lock so that one thread may nest its holds and the other
// threads of the process queue up.
class FileLock {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Opens (creating, 0600) the lock file; nothing when it cannot be opened.
    static std::unique_ptr<FileLock> open(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Blocks until this thread holds the lock. False when flock fails for another
    // reason than an interruption: the caller then goes on without the lock and must
    // not unlock.
    bool lock();
    // True when this thread holds the lock before the deadline.
    bool lock(Deadline deadline);
    // Gives back one hold; false when this thread holds none, or when releasing the
    // file lock fails (the hold is given back all the same).
    bool unlock();

private:
    explicit FileLock(int fd) : fileDescriptor_(fd) {}

    int fileDescriptor_;
    int lockCount_ = 0;
    std::thread::id owner_;
    std::recursive_timed_mutex threadLock_;
};

// Holds a FileLock for a scope, when there is one and it could be taken.
class FileLockHold {
public:
    explicit FileLockHold(FileLock* lock) : lock_(lock && lock->lock() ? lock : nullptr) {}
    ~FileLockHold() {
        if (lock_) lock_->unlock();
    }
    FileLockHold(const FileLockHold&) = delete;
    FileLockHold& operator=(const FileLockHold&) = delete;
    bool held() const { return lock_ != nullptr; }

private:
    FileLock* lock_;
};

}  // namespace tessiva::engine
