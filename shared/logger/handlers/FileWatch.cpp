/*
 * Runs one thread that sleeps in poll on two descriptors: an inotify instance for file events and
 * an eventfd that ends the loop. The constructor opens both before it starts the thread, and each
 * event read goes straight to the handler on that thread. The destructor wakes the loop, joins it
 * and only then closes the descriptors.
 */
#include "shared/logger/handlers/FileWatch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>

namespace tessiva {

FileWatch::FileWatch(EventHandler handler) : handler_(std::move(handler)) {
    inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (inotifyFd_ < 0) {
        // Kept before the close further down can overwrite errno.
        startError_ = errno;
        return;
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stopFd_ < 0) {
        startError_ = errno;
        ::close(inotifyFd_);
        inotifyFd_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

FileWatch::~FileWatch() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(stopFd_, &one, sizeof one);
        // The loop still polls both descriptors until it returns, so they are closed after the
        // join.
        thread_.join();
    }
    if (stopFd_ >= 0) ::close(stopFd_);
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

int FileWatch::add(const std::string& path, uint32_t mask) {
    if (inotifyFd_ < 0) return -1;
    return ::inotify_add_watch(inotifyFd_, path.c_str(), mask);
}

void FileWatch::remove(int watch) {
    if (inotifyFd_ >= 0 && watch >= 0) ::inotify_rm_watch(inotifyFd_, watch);
}

void FileWatch::run() {
    alignas(struct inotify_event) char buffer[4096];
    while (true) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const ssize_t length = ::read(inotifyFd_, buffer, sizeof buffer);
        if (length <= 0) continue;
        // One read can return several events of varying size: a 16-byte header with len 16 moves
        // the offset by 32.
        for (ssize_t offset = 0; offset < length;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + offset, sizeof event);
            handler_(event.wd, event.mask);
            offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event.len);
        }
    }
}

}  // namespace tessiva
