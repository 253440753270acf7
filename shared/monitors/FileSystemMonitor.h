#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/SerialQueue.h"
#include "shared/files/FileSystemEvent.h"
#include "shared/monitors/InotifySource.h"
#include "shared/monitors/WatchBoundary.h"

namespace tessiva {

class FileSystemMonitor;

class FileSystemMonitorDelegate {
public:
    virtual ~FileSystemMonitorDelegate() = default;
    // Events on the monitored path itself; called on a worker thread.
    virtual void fileSystemMonitor(FileSystemMonitor& monitor, FileSystemEvent events) = 0;
    // Re-arming after an event failed and the monitor stopped. By default logged.
    virtual void fileSystemMonitorDidFailToRestart(FileSystemMonitor& monitor, const std::string& path);
};

// Watches a path that may not exist yet, may disappear and may come back. It keeps a
// chain of nodes from the path up to a root and watches every node whose object
// exists; an event on a node re-arms the nodes below it, so the path is picked up as
// soon as it appears. Only events on the path itself reach the delegate. Objects are
// identified by (device, inode); no descriptor is held on a watched object.
class FileSystemMonitor final : public std::enable_shared_from_this<FileSystemMonitor> {
public:
    // Without a root, the highest existing, readable ancestor within the path's watch
    // boundary is the root.
    static std::shared_ptr<FileSystemMonitor> create(const std::string& path,
                                                     const std::optional<std::string>& root = std::nullopt,
                                                     const HomeLayout& layout = HomeLayout::current());
    ~FileSystemMonitor();

    bool startMonitoring();
    void stopMonitoring();
    bool isMonitoring();
    // The monitored path, its components joined.
    const std::string& path() const { return path_; }

    std::shared_ptr<FileSystemMonitorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<FileSystemMonitorDelegate> delegate);

    // The chain's paths from the path up (empty without a chain) and those now armed.
    std::vector<std::string> chainPaths() const;
    std::vector<std::string> armedPaths();

private:
    struct Node {
        std::string path;
        int watch = -1;
        std::optional<ObjectIdentity> identity;
        bool armed() const { return watch >= 0; }
    };

    FileSystemMonitor(const std::string& path, const std::optional<std::string>& root, const HomeLayout& layout);
    void onEvent(int watch, FileSystemEvent events);
    bool restartMonitoringQ(std::optional<std::size_t> below);
    bool restartQ(Node& node);
    void disarmQ(Node& node);
    void stopQ();
    void onQueue(const std::function<void()>& work);

    std::string path_;
    std::vector<Node> chain_;  // [0] is the path itself, then each parent up to the root
    std::shared_ptr<runtime::SerialQueue> queue_;
    std::unique_ptr<InotifySource> source_;
    bool isStarted_ = false;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<FileSystemMonitorDelegate> delegate_;
};

}  // namespace tessiva
