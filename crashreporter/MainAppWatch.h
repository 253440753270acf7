#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/instancelock/InstanceLock.h"

namespace tessiva::crashreporter {

// Keeps a watch alive; dropping it ends the watch.
using WatchHandle = platform::InstanceEndWatch;

class MainAppWatcher {
public:
    virtual ~MainAppWatcher() = default;
    // Watches the running program with bundle identifier `bid`; `onEnded` runs once, on
    // a thread of the watcher, when it ends. Nothing when no such program runs.
    virtual std::unique_ptr<WatchHandle> watch(const std::string& bid, std::function<void()> onEnded) = 0;
};

// A reverse-DNS identifier: labels of letters, digits and '-', joined by '.', at most
// 255 bytes. Only such a name may become part of a file name.
bool isBundleIdentifier(std::string_view text);

// The runtime folder where programs keep their instance locks: $XDG_RUNTIME_DIR/tessiva,
// else /tmp/tessiva-UID. Never created here: nothing when it is missing, not a real
// folder of this user, or open to others.
std::optional<std::filesystem::path> existingRuntimeFolder();

// Watches a program through its single-instance lock "<bid>.lock": it runs while a
// write lock is held on the file. The watcher only ever asks for a read lock, which
// the kernel grants the moment the holder ends, however it ends.
class InstanceLockWatcher : public MainAppWatcher {
public:
    explicit InstanceLockWatcher(std::optional<std::filesystem::path> runtimeFolder)
        : folder_(std::move(runtimeFolder)) {}

    std::unique_ptr<WatchHandle> watch(const std::string& bid, std::function<void()> onEnded) override;

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace tessiva::crashreporter
