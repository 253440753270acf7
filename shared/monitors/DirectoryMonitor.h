#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/SerialQueue.h"
#include "shared/monitors/InotifySource.h"

namespace tessiva {

class DirectoryMonitor;

class DirectoryMonitorDelegate {
public:
    virtual ~DirectoryMonitorDelegate() = default;
    // Any event of the watched object; called on a worker thread, outside the monitor's lock.
    virtual void directoryMonitorDidObserveChange(DirectoryMonitor& monitor) = 0;
};

class IDirectoryMonitor {
public:
    virtual ~IDirectoryMonitor() = default;
    virtual std::shared_ptr<DirectoryMonitorDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<DirectoryMonitorDelegate> delegate) = 0;
    virtual const std::string& path() const = 0;
    virtual bool onMonitoring() const = 0;
    virtual bool startMonitoring() = 0;
    virtual void stopMonitoring() = 0;
};

// Watches one existing object (as a rule a folder) and tells its delegate about every
// event. It keeps watching the object it found at start, also after that object was
// moved or deleted; restartMonitoring() watches what lives at the path now.
// While started, the monitor keeps itself alive; stopping releases it.
class DirectoryMonitor final : public IDirectoryMonitor, public std::enable_shared_from_this<DirectoryMonitor> {
public:
    static std::shared_ptr<DirectoryMonitor> create(std::string path);
    ~DirectoryMonitor() override;

    std::shared_ptr<DirectoryMonitorDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<DirectoryMonitorDelegate> delegate) override;
    const std::string& path() const override { return path_; }
    bool onMonitoring() const override;

    // True when this call armed a watch. A call while a watch exists changes nothing
    // and gives false.
    bool startMonitoring() override;
    void stopMonitoring() override;
    bool restartMonitoring();

private:
    explicit DirectoryMonitor(std::string path);
    void deliver(int watch);

    const std::string path_;
    mutable std::mutex mutex_;
    std::weak_ptr<DirectoryMonitorDelegate> delegate_;
    // Events of one monitor reach its delegate one at a time, on the worker pool.
    std::shared_ptr<runtime::SerialQueue> events_ = std::make_shared<runtime::SerialQueue>("DirectoryMonitor");
    std::unique_ptr<InotifySource> source_;
    int watch_ = -1;
    bool isStarted_ = false;
    std::shared_ptr<DirectoryMonitor> keepAlive_;
};

}  // namespace tessiva
