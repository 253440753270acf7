/*
 * Keeps inotify watches on a path and its parents, so that a file or folder can be followed
 * through deletion, moves and re-creation. The constructor fixes the chain of paths and create()
 * adds the event source. Events go from the source's reader thread to a serial queue, where
 * onEvent() finds the node, has the chain checked again and posts delegate calls to the pool.
 * Methods ending in Q expect to run on that queue, the destructor's direct call aside.
 */
#include "shared/monitors/FileSystemMonitor.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/runtime/Runtime.h"
#include "shared/errors/ErrorLogging.h"
#include "shared/logger/Logger.h"
#include "shared/monitors/PathComponents.h"

namespace tessiva {
namespace {

namespace mp = monitor_paths;

std::vector<std::string> dropLast(std::vector<std::string> components) {
    if (!components.empty()) components.pop_back();
    return components;
}

// Climbs from the path to the boundary's depth and keeps the last, so highest, folder that passes.
// Missing levels are skipped, while one that exists but can't be read ends the climb. With
// /tmp/a/b/c and boundary /tmp (depth 2) it tries /tmp/a/b, /tmp/a and /tmp; if only the last two
// exist, /tmp wins.
std::optional<std::string> findRoot(const std::string& path, const HomeLayout& layout) {
    const std::size_t depth = mp::components(watchBoundary(path, layout)).size();
    std::optional<std::string> candidate;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) candidate = path;
    for (auto parts = dropLast(mp::components(path)); !parts.empty() && parts.size() >= depth;
         parts = dropLast(std::move(parts))) {
        const std::string joined = mp::join(parts);
        if (!joined.empty() && std::filesystem::exists(std::filesystem::symlink_status(joined, ec))) {
            if (::access(joined.c_str(), R_OK) != 0) break;
            candidate = joined;
        }
    }
    return candidate;
}

void postToPool(std::function<void()> work) { asio::post(runtime::poolExecutor(), std::move(work)); }

}  // namespace

void FileSystemMonitorDelegate::fileSystemMonitorDidFailToRestart(FileSystemMonitor& monitor,
                                                                  const std::string& path) {
    LogError(fmt::format("FileSystemMonitor({} failed to restart on path {}", monitor.path(), path));
}

std::shared_ptr<FileSystemMonitor> FileSystemMonitor::create(const std::string& path,
                                                             const std::optional<std::string>& root,
                                                             const HomeLayout& layout) {
    // The handler needs a weak reference, which exists only once a shared_ptr owns the monitor,
    // hence the source is made here and not in the constructor. An event that outlives the monitor
    // still has its queue and is dropped there.
    auto monitor = std::shared_ptr<FileSystemMonitor>(new FileSystemMonitor(path, root, layout));
    std::weak_ptr<FileSystemMonitor> weak = monitor;
    std::shared_ptr<runtime::SerialQueue> queue = monitor->queue_;
    monitor->source_ = std::make_unique<InotifySource>([weak, queue](int watch, FileSystemEvent events) {
        queue->async([weak, watch, events] {
            if (auto self = weak.lock()) self->onEvent(watch, events);
        });
    });
    return monitor;
}

FileSystemMonitor::FileSystemMonitor(const std::string& path, const std::optional<std::string>& root,
                                     const HomeLayout& layout)
    : path_(mp::join(mp::components(path))),
      queue_(std::make_shared<runtime::SerialQueue>("FileSystemMonitor " + path)) {
    std::optional<std::string> top = root && !root->empty() ? root : findRoot(path, layout);
    if (!top) {
        LogError(fmt::format("Failed to find accessible root path for '{}'", path));
        return;
    }
    // Only the number of components counts: /x has two ("/" and "x"), so /x/y/z gets the parents
    // /x/y (three) and /x (two), and the loop ends before "/".
    const std::size_t rootDepth = mp::components(*top).size();
    chain_.push_back(Node{path_, -1, std::nullopt});
    for (auto parts = dropLast(mp::components(path)); !parts.empty() && parts.size() >= rootDepth;
         parts = dropLast(std::move(parts)))
        chain_.push_back(Node{mp::join(parts), -1, std::nullopt});
}

FileSystemMonitor::~FileSystemMonitor() {
    // Every work item of the queue holds the monitor while it runs, so none runs now:
    // the chain is disarmed here directly, without waiting on the queue.
    stopQ();
    // Joins the reader thread, so no handler runs after this. It has to follow stopQ(), which
    // still needs the source to remove the watches.
    source_.reset();
}

void FileSystemMonitor::onQueue(const std::function<void()>& work) {
    // The last reference can drop on the queue itself (inside an event): run there.
    if (queue_->isCurrent()) {
        work();
    } else {
        queue_->sync(work);
    }
}

bool FileSystemMonitor::startMonitoring() {
    bool result = false;
    onQueue([&] {
        if (chain_.empty()) {
            LogError("Path info is not initialized");
            return;
        }
        // True also when nothing exists at the path yet: missing nodes count as success and wait
        // for an event from above.
        isStarted_ = restartMonitoringQ(std::nullopt);
        result = isStarted_;
    });
    return result;
}

void FileSystemMonitor::stopMonitoring() {
    onQueue([this] { stopQ(); });
}

bool FileSystemMonitor::isMonitoring() {
    bool result = false;
    onQueue([&] { result = isStarted_; });
    return result;
}

std::shared_ptr<FileSystemMonitorDelegate> FileSystemMonitor::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void FileSystemMonitor::setDelegate(std::weak_ptr<FileSystemMonitorDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

// Needs no queue: after construction the nodes' paths don't change, only their watches and
// identities do.
std::vector<std::string> FileSystemMonitor::chainPaths() const {
    std::vector<std::string> paths;
    for (const auto& node : chain_) paths.push_back(node.path);
    return paths;
}

std::vector<std::string> FileSystemMonitor::armedPaths() {
    std::vector<std::string> paths;
    onQueue([&] {
        for (const auto& node : chain_)
            if (node.armed()) paths.push_back(node.path);
    });
    return paths;
}

// Walks from the path upwards and stops at `below` (exclusive) or at the first node still watching
// the same object, since the nodes above that one are taken to be armed already. In a chain file,
// b, a, root where a was moved away, the first three are disarmed as missing and the walk ends at
// root. One real failure disarms everything.
bool FileSystemMonitor::restartMonitoringQ(std::optional<std::size_t> below) {
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        if (below && i == *below) return true;
        Node& node = chain_[i];
        if (node.armed() && node.identity && identityAt(node.path) == node.identity) {
            LogDebug(fmt::format("Path {} is already monitoring.", node.path));
            return true;
        }
        if (!restartQ(node)) {
            stopQ();
            return false;
        }
    }
    return true;
}

// False means a real error; a missing object gives true and leaves the node unarmed. The old watch
// goes first because inotify returns the same descriptor for an object it already watches, so
// removing it after the add could end the new watch.
bool FileSystemMonitor::restartQ(Node& node) {
    disarmQ(node);
    if (!identityAt(node.path)) {
        LogDebug(fmt::format("Path {} doesn't exist yet.", node.path));
        return true;
    }
    int error = 0;
    const auto watch = source_ ? source_->addWatch(node.path, error) : std::nullopt;
    if (!watch) {
        if (error == ENOENT) return true;  // vanished meanwhile: waits for its parent's next event
        logError(WrappedError::POSIX(error, "Open " + node.path + " for monitoring file notifications"), "",
                 TESSIVA_HERE);
        return false;
    }
    node.watch = watch->descriptor;
    node.identity = watch->identity;
    return true;
}

void FileSystemMonitor::disarmQ(Node& node) {
    if (node.armed() && source_) source_->removeWatch(node.watch);
    // From here on, events still queued for the old descriptor match no node in onEvent().
    node.watch = -1;
    node.identity.reset();
}

void FileSystemMonitor::stopQ() {
    for (auto& node : chain_) disarmQ(node);
    isStarted_ = false;
}

void FileSystemMonitor::onEvent(int watch, FileSystemEvent events) {
    if (watch == InotifySource::kOverflow) {
        // Events were lost: the path may have changed in any way. Tell the delegate and
        // check the whole chain again.
        if (!isStarted_) return;
        LogDebug(fmt::format("Got event: {} for {} (events were lost)", description(events), path_));
        auto self = shared_from_this();
        // The work holds the monitor until the call is done, but looks the delegate up only when
        // it runs, so one replaced or freed in between isn't called.
        postToPool([self, events] {
            if (auto delegate = self->delegate()) delegate->fileSystemMonitor(*self, events);
        });
        if (!restartMonitoringQ(std::nullopt)) {
            postToPool([self] {
                if (auto delegate = self->delegate()) delegate->fileSystemMonitorDidFailToRestart(*self, self->path());
            });
        }
        return;
    }
    std::size_t index = 0;
    while (index < chain_.size() && chain_[index].watch != watch) ++index;
    // An event of a watch that has since been replaced or removed.
    if (index == chain_.size() || watch < 0) return;
    LogDebug(fmt::format("Got event: {} for {}", description(events), chain_[index].path));
    // The watched object itself went away: its watch is dead, even when a folder made
    // again at the path at once got the same inode number and so looks the same.
    if ((events & (FileSystemEvent::del | FileSystemEvent::rename | FileSystemEvent::revoke)) != FileSystemEvent::none)
        disarmQ(chain_[index]);
    auto self = shared_from_this();
    if (index == 0) {
        postToPool([self, events] {
            if (auto delegate = self->delegate()) delegate->fileSystemMonitor(*self, events);
        });
    }
    // The limit includes the node itself, so an event on index 1 checks nodes 0 and 1: the folder
    // may have been replaced as well as what it holds.
    if (!restartMonitoringQ(index + 1)) {
        postToPool([self] {
            if (auto delegate = self->delegate()) delegate->fileSystemMonitorDidFailToRestart(*self, self->path());
        });
    }
}

}  // namespace tessiva
