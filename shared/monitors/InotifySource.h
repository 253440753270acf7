#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "shared/files/FileSystemEvent.h"

namespace tessiva {

// The identity of a watched file-system object: it stays the same while the object is
// renamed, and differs for a new object at the same path.
struct ObjectIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const ObjectIdentity&) const = default;
};

// The identity of what lives at `path` now (links followed), or nothing.
std::optional<ObjectIdentity> identityAt(const std::string& path);

// One inotify instance with a reader thread. Watches cost no descriptor on the watched
// objects; events are translated into the vnode-style event set of the object itself.
class InotifySource {
public:
    // Called on the reader thread with the watch and the events it reported together.
    // After the kernel's queue overflowed (events were lost) it is called once with
    // kOverflow and the full set.
    static constexpr int kOverflow = -1;
    using Handler = std::function<void(int watch, FileSystemEvent events)>;

    explicit InotifySource(Handler handler);
    ~InotifySource();
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    bool isValid() const { return inotifyFd_ >= 0; }

    struct Watch {
        int descriptor;
        ObjectIdentity identity;
    };
    // Watches the object at `path`; on failure gives nothing and sets `error` (errno).
    // `closeAfterWrite` also reports a file opened for writing being closed (for a
    // folder: one of its entries) as funlock, the only trace a lock holder's end leaves;
    // `closeAfterRead` does so for a file opened only for reading (one that was mapped).
    std::optional<Watch> addWatch(const std::string& path, int& error, bool closeAfterWrite = false,
                                  bool closeAfterRead = false);
    void removeWatch(int watch);

private:
    void run();

    Handler handler_;
    int inotifyFd_ = -1;
    int stopFd_ = -1;
    std::thread reader_;
};

}  // namespace tessiva
