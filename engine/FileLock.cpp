/*
 * Combines two locks taken in a fixed order: the thread lock first, then flock() on the shared
 * descriptor, which by itself would not keep the threads of one process apart. lockCount_ and
 * owner_ are used only with the thread lock held, and flock() is called just for the outermost
 * hold and its release.
 */
#include "engine/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace tessiva::engine {

std::unique_ptr<FileLock> FileLock::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    return std::unique_ptr<FileLock>(new FileLock(fd));
}

FileLock::~FileLock() {
    if (fileDescriptor_ != -1) ::close(fileDescriptor_);
}

bool FileLock::lock() {
    threadLock_.lock();
    if (lockCount_ == 0) {
        while (::flock(fileDescriptor_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                threadLock_.unlock();
                return false;
            }
        }
        owner_ = std::this_thread::get_id();
    }
    ++lockCount_;
    return true;
}

bool FileLock::lock(Deadline deadline) {
    if (!threadLock_.try_lock_until(deadline)) return false;
    if (lockCount_ == 0) {
        while (::flock(fileDescriptor_, LOCK_EX | LOCK_NB) != 0) {
            // flock() has no timeout, so this polls. The deadline is looked at after a failed try,
            // so a free file lock is taken even when the deadline has just passed.
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
                threadLock_.unlock();
                return false;
            }
            std::this_thread::yield();
        }
        owner_ = std::this_thread::get_id();
    }
    ++lockCount_;
    return true;
}

bool FileLock::unlock() {
    // Only the owning thread may touch the count; another thread would block here
    // until the owner lets go, so it checks ownership without waiting.
    if (!threadLock_.try_lock()) return false;
    // The try above succeeds for the owner but also for any thread while the lock is free; the
    // count and the owner tell the two apart.
    if (lockCount_ == 0 || owner_ != std::this_thread::get_id()) {
        threadLock_.unlock();
        return false;
    }
    threadLock_.unlock();  // the hold taken for the check

    bool result = true;
    if (lockCount_ == 1) {
        result = ::flock(fileDescriptor_, LOCK_UN) == 0;
        owner_ = std::thread::id();
    }
    --lockCount_;
    // Gives back the hold that the matching lock() took.
    threadLock_.unlock();
    return result;
}

}  // namespace tessiva::engine
