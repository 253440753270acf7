/*
 * Watches one path through an InotifySource and passes its events to a delegate. The source's
 * callback queues each event on events_, where deliver checks it against the current watch before
 * calling the delegate. mutex_ guards the delegate, the source and the watch state. The source is
 * made at the first start and kept for later ones.
 */
#include "shared/monitors/DirectoryMonitor.h"

#include <fmt/format.h>

#include <cstring>

#include "shared/errors/ErrorLogging.h"
#include "shared/logger/Logger.h"

namespace tessiva {

// make_shared cannot reach the private constructor. The monitor needs a shared owner, as
// startMonitoring calls shared_from_this.
std::shared_ptr<DirectoryMonitor> DirectoryMonitor::create(std::string path) {
    return std::shared_ptr<DirectoryMonitor>(new DirectoryMonitor(std::move(path)));
}

DirectoryMonitor::DirectoryMonitor(std::string path) : path_(std::move(path)) {}

DirectoryMonitor::~DirectoryMonitor() {
    // Declared outside the block, so the source is destroyed after mutex_ is released.
    std::unique_ptr<InotifySource> source;
    {
        std::lock_guard lock(mutex_);
        source = std::move(source_);
    }
}

std::shared_ptr<DirectoryMonitorDelegate> DirectoryMonitor::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void DirectoryMonitor::setDelegate(std::weak_ptr<DirectoryMonitorDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool DirectoryMonitor::onMonitoring() const {
    std::lock_guard lock(mutex_);
    return isStarted_;
}

bool DirectoryMonitor::startMonitoring() {
    std::lock_guard lock(mutex_);
    if (watch_ >= 0) return false;
    if (!source_) {
        // Weak, because the monitor owns the source and a strong reference in its callback would
        // form a cycle.
        std::weak_ptr<DirectoryMonitor> weak = weak_from_this();
        source_ = std::make_unique<InotifySource>([weak, events = events_](int watch, FileSystemEvent) {
            // Delivered on the monitor's queue, never on the reader thread.
            events->async([weak, watch] {
                if (auto self = weak.lock()) self->deliver(watch);
            });
        });
    }
    int error = 0;
    const auto watch = source_->addWatch(path_, error);
    if (!watch) {
        logError(WrappedError::POSIX(error, "Open " + path_ + " for file notifications"), "", TESSIVA_HERE);
        isStarted_ = false;
        return false;
    }
    watch_ = watch->descriptor;
    isStarted_ = true;
    keepAlive_ = shared_from_this();
    return true;
}

void DirectoryMonitor::stopMonitoring() {
    // Released after the lock: the monitor may end with its own reference.
    std::shared_ptr<DirectoryMonitor> release;
    std::lock_guard lock(mutex_);
    if (source_ && watch_ >= 0) source_->removeWatch(watch_);
    watch_ = -1;
    isStarted_ = false;
    release = std::move(keepAlive_);
}

bool DirectoryMonitor::restartMonitoring() {
    // The caller must hold a reference of its own: stopping gives up keepAlive_, which may be the
    // last one.
    stopMonitoring();
    return startMonitoring();
}

void DirectoryMonitor::deliver(int watch) {
    std::shared_ptr<DirectoryMonitorDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        // An event of a watch that was stopped or replaced meanwhile is dropped.
        if (watch_ < 0 || (watch != watch_ && watch != InotifySource::kOverflow)) return;
        delegate = delegate_.lock();
    }
    // With mutex_ free, the delegate can call the monitor's locking methods from here, such as
    // stopMonitoring.
    if (delegate) delegate->directoryMonitorDidObserveChange(*this);
}

}  // namespace tessiva
