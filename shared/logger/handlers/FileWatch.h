#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace tessiva {

// inotify on single files, read by a thread of its own. Events arrive on that thread
// with the watch descriptor they belong to; callers post them where they need them.
class FileWatch {
public:
    using EventHandler = std::function<void(int watch, uint32_t mask)>;

    // `ok()` is false (and errno tells why) when inotify is not available.
    explicit FileWatch(EventHandler handler);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool ok() const { return inotifyFd_ >= 0; }
    // The errno of a failed start.
    int startError() const { return startError_; }
    // A watch on the file at `path` for `mask`; -1 with errno set on failure.
    int add(const std::string& path, uint32_t mask);
    void remove(int watch);

private:
    void run();

    EventHandler handler_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    int startError_ = 0;
    std::thread thread_;
};

}  // namespace tessiva
