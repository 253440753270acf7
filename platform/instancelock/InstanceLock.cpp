#include "platform/instancelock/InstanceLock.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessiva::platform {

namespace fs = std::filesystem;

namespace {

// Interrupts a blocked lock wait when a watch is dropped; installed without SA_RESTART.
constexpr int kWakeSignal = SIGURG;

void ignoreWake(int) {}

void installWakeHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = ignoreWake;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(kWakeSignal, &action, nullptr);
    });
}

struct flock wholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

// The lock file of a running instance, opened read-only: -1 when there is none, it is
// not this user's regular file, or nobody holds it.
int openHeldLock(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    struct flock probe = wholeFile(F_RDLCK);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class LockWatch : public InstanceEndWatch {
public:
    LockWatch(int fd, std::function<void()> onEnded) : fd_(fd) {
        installWakeHandler();
        thread_ = std::thread([this, onEnded = std::move(onEnded)] { wait(onEnded); });
    }

    ~LockWatch() override {
        stopping_ = true;
        std::unique_lock lock(mutex_);
        // The signal may come before the thread blocks; it looks at `stopping_` first,
        // and is woken again until it is done.
        while (!done_) {
            ::pthread_kill(thread_.native_handle(), kWakeSignal);
            finished_.wait_for(lock, std::chrono::milliseconds(10));
        }
        lock.unlock();
        thread_.join();
        ::close(fd_);
    }

private:
    void wait(const std::function<void()>& onEnded) {
        bool ended = false;
        while (!stopping_) {
            struct flock lock = wholeFile(F_RDLCK);
            if (::fcntl(fd_, F_OFD_SETLKW, &lock) == 0) {
                struct flock unlock = wholeFile(F_UNLCK);
                ::fcntl(fd_, F_OFD_SETLK, &unlock);
                ended = true;
                break;
            }
            if (errno != EINTR) break;  // the lock cannot be waited for: no end can be seen
        }
        if (ended && !stopping_ && onEnded) onEnded();
        std::lock_guard guard(mutex_);
        done_ = true;
        finished_.notify_all();
    }

    int fd_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

bool isInstanceLockHeld(const fs::path& lockFile) {
    const int fd = openHeldLock(lockFile);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::unique_ptr<InstanceEndWatch> watchInstanceEnd(const fs::path& lockFile, std::function<void()> onEnded) {
    const int fd = openHeldLock(lockFile);
    if (fd < 0) return nullptr;
    return std::make_unique<LockWatch>(fd, std::move(onEnded));
}

}  // namespace tessiva::platform
