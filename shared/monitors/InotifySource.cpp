/*
 * Waits for inotify events on a thread of its own and passes them to the handler as
 * FileSystemEvent sets. The constructor starts the thread once both descriptors exist; run() then
 * blocks in poll() on the inotify descriptor and on an eventfd that the destructor writes to.
 * Other threads can add and remove watches meanwhile without a lock, as the descriptor they share
 * with the reader stays the same until the reader has been joined.
 */
#include "shared/monitors/InotifySource.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tessiva {
namespace {

constexpr std::uint32_t kMask = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// A new subfolder (IN_CREATE with IN_ISDIR) gives write and link, a new file only write.
// IN_IGNORED, which the kernel sends when a watch is removed, gives none and is dropped in run().
FileSystemEvent translate(std::uint32_t mask) {
    FileSystemEvent events = FileSystemEvent::none;
    // Entries created, removed or renamed inside a folder change the folder itself.
    if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) events |= FileSystemEvent::write;
    if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)))
        events |= FileSystemEvent::link;
    if (mask & IN_MODIFY) events |= FileSystemEvent::write | FileSystemEvent::extend;
    if (mask & IN_ATTRIB) events |= FileSystemEvent::attrib;
    if (mask & IN_DELETE_SELF) events |= FileSystemEvent::del;
    if (mask & IN_MOVE_SELF) events |= FileSystemEvent::rename;
    if (mask & IN_UNMOUNT) events |= FileSystemEvent::revoke;
    if (mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) events |= FileSystemEvent::funlock;
    return events;
}

}  // namespace

std::optional<ObjectIdentity> identityAt(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return ObjectIdentity{st.st_dev, st.st_ino};
}

InotifySource::InotifySource(Handler handler) : handler_(std::move(handler)) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // If either descriptor fails, both end as -1 and no thread starts: isValid() is then false and
    // addWatch() reports EBADF.
    if (inotifyFd_ < 0 || stopFd_ < 0) {
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        inotifyFd_ = stopFd_ = -1;
        return;
    }
    reader_ = std::thread([this] { run(); });
}

InotifySource::~InotifySource() {
    if (reader_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(stopFd_, &one, sizeof one);
        // The descriptors may be closed only after the reader has ended. The join also means that
        // the source must not be destroyed from within its handler.
        reader_.join();
    }
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

std::optional<InotifySource::Watch> InotifySource::addWatch(const std::string& path, int& error,
                                                         bool closeAfterWrite, bool closeAfterRead) {
    error = 0;
    if (!isValid()) {
        error = EBADF;
        return std::nullopt;
    }
    // The identity read before and after the watch is added must agree, else the object
    // at the path was replaced meanwhile and the watch may belong to the other one.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto before = identityAt(path);
        const int wd =
            ::inotify_add_watch(inotifyFd_, path.c_str(), kMask | (closeAfterWrite ? IN_CLOSE_WRITE : 0u) |
                                                              (closeAfterRead ? IN_CLOSE_NOWRITE : 0u));
        if (wd < 0) {
            error = errno;
            return std::nullopt;
        }
        const auto after = identityAt(path);
        if (before && after && *before == *after) return Watch{wd, *after};
        ::inotify_rm_watch(inotifyFd_, wd);
        // ENOENT lets FileSystemMonitor treat the path as merely missing; EAGAIN below, after
        // three attempts without agreement, counts there as a failure.
        if (!after) {
            error = ENOENT;
            return std::nullopt;
        }
    }
    error = EAGAIN;
    return std::nullopt;
}

void InotifySource::removeWatch(int watch) {
    // The result is ignored: the kernel has already dropped the watch of a deleted object, and the
    // call then simply fails.
    if (isValid() && watch >= 0) ::inotify_rm_watch(inotifyFd_, watch);
}

void InotifySource::run() {
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        const ssize_t n = ::read(inotifyFd_, buffer.data(), buffer.size());
        if (n <= 0) continue;
        // Events of one read that concern the same watch arrive as one set, in order.
        std::vector<std::pair<int, FileSystemEvent>> batch;
        for (ssize_t offset = 0; offset < n;) {
            inotify_event event;
            // The copy gives an aligned header; the entry's name, `len` bytes after it, isn't
            // used, only skipped.
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                batch.emplace_back(kOverflow, FileSystemEvent::all);
                continue;
            }
            const FileSystemEvent events = translate(event.mask);
            if (events == FileSystemEvent::none) continue;
            // Modify on watch 3, create on 4 and attrib on 3 become two entries: 3 with write,
            // extend and attrib, then 4 with write.
            auto it = batch.begin();
            while (it != batch.end() && it->first != event.wd) ++it;
            if (it == batch.end()) {
                batch.emplace_back(event.wd, events);
            } else {
                it->second |= events;
            }
        }
        for (const auto& [wd, events] : batch) handler_(wd, events);
    }
}

}  // namespace tessiva
