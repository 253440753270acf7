#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace tessiva::platform {

// A program's single instance holds an exclusive open-file-description lock (fcntl
// F_OFD_SETLK) on its lock file for as long as it runs. Observers never take that lock:
// a probing lock, however short, could make a starting instance believe another one
// runs.

// Whether an instance holds the lock now (F_OFD_GETLK). The file must be a regular
// file of this user; it is never created or followed through a link.
bool isInstanceLockHeld(const std::filesystem::path& lockFile);

// Keeps a wait for the end of an instance; dropping it ends the wait without a call.
class InstanceEndWatch {
public:
    virtual ~InstanceEndWatch() = default;
};

// Waits, on a thread of its own, for the instance holding `lockFile` to end, however it
// ends: a read lock (F_OFD_SETLKW) is granted only once the holder's write lock is gone,
// and is given back at once. `onEnded` then runs once on that thread. Nothing when no
// instance holds the lock now.
std::unique_ptr<InstanceEndWatch> watchInstanceEnd(const std::filesystem::path& lockFile,
                                                   std::function<void()> onEnded);

}  // namespace tessiva::platform
