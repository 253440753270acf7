/*
 * Opens a Unix socket, named or anonymous, and turns each accepted descriptor into a checked and
 * configured connection. resume takes the path, binds it and hands the descriptor to an acceptor;
 * from then on acceptNext re-arms itself on the strand and passes each connection through
 * shouldAcceptNewConnection. The mutex guards the socket path, the lock and the listening flag,
 * while the acceptor is left to the strand once it listens. invalidate undoes resume and also runs
 * from the destructor.
 */
#include "xpc/XPCListener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/paths/DataPaths.h"
#include "platform/runtime/Runtime.h"
#include "shared/posix/UnixSocketAddress.h"
#include "xpc/PeerValidation.h"
#include "xpc/SenderCredentials.h"
#include "xpc/ServiceNames.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {
namespace fs = std::filesystem;

// Kept apart from the listener because pending handlers on the strand share it: the acceptor must
// stay valid for them after the listener is destroyed.
struct XPCListener::Impl {
    explicit Impl(runtime::Strand s) : strand(std::move(s)), acceptor(strand) {}

    runtime::Strand strand;
    asio::local::stream_protocol::acceptor acceptor;  // strand only once listening
    std::mutex mutex;
    std::string name;
    bool anonymous = false;
    std::shared_ptr<XPCListenerDelegateProtocol> delegate;
    std::optional<fs::path> socketPath;
    // Held open for as long as the name is ours, since closing it releases the lock; -1 means no
    // lock.
    int lockFd = -1;
    bool listening = false;
};

XPCListener::XPCListener(std::string name, bool anonymous, std::shared_ptr<XPCListenerDelegateProtocol> delegate)
    : impl_(std::make_shared<Impl>(runtime::makeStrand())) {
    impl_->name = std::move(name);
    impl_->anonymous = anonymous;
    impl_->delegate = std::move(delegate);
}

std::shared_ptr<XPCListener> XPCListener::initWithName(const std::string& name,
                                                       std::shared_ptr<XPCListenerDelegateProtocol> delegate) {
    return std::shared_ptr<XPCListener>(new XPCListener(name, false, std::move(delegate)));
}

std::shared_ptr<XPCListener> XPCListener::initWithDelegate(std::shared_ptr<XPCListenerDelegateProtocol> delegate,
                                                           bool isAnonymous) {
    // An anonymous listener has an empty name, which the accept loop replaces with "anonymous"
    // when it labels connections.
    return std::shared_ptr<XPCListener>(
        new XPCListener(isAnonymous ? std::string() : platform::processBundleIdentifier(), isAnonymous,
                        std::move(delegate)));
}

XPCListener::~XPCListener() { invalidate(); }

const std::string& XPCListener::name() const { return impl_->name; }

std::optional<XPCEndpoint> XPCListener::endpoint() const {
    std::lock_guard guard(impl_->mutex);
    if (!impl_->listening || !impl_->socketPath) return std::nullopt;
    return XPCEndpoint{impl_->socketPath->string(), ::getpid()};
}

namespace {

// The lock that makes a name ours; -1 when another process holds it.
int lockName(const fs::path& lockPath) {
    // The kernel drops the lock when the process ends, even by a crash, so a leftover lock file
    // does not block the name. Close-on-exec keeps a started program from holding on to the lock.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Non-blocking, so a name in use is reported at once instead of stalling resume until its
    // holder ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns a listening descriptor, or -1. The order matters: connecting is refused until listen, so
// the file already has mode 0600 when the first peer can get in.
int listenOn(const fs::path& path) {
    sockaddr_un address{};
    if (!unixSocketAddress(path, address)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Before anyone can connect: accepted sockets inherit it, and every message then
    // names its sender.
    if (!passSenderCredentials(fd) || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
        // close may overwrite errno, which resume still needs for its log line.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

void acceptNext(std::weak_ptr<XPCListener> listener, std::shared_ptr<XPCListener::Impl> impl);

// Anonymous sockets this process listens on. A program that ends through exit() without
// letting its listeners go still removes their files; the first anonymous listener of a
// process removes those that ended processes left behind.
class AnonymousSockets {
public:
    static AnonymousSockets& shared() {
        // Never destroyed: the exit handler may run after static destructors began.
        static auto* sockets = new AnonymousSockets();
        return *sockets;
    }

    void add(const fs::path& path) {
        // The sweep and the exit handler are set up once per process, before the first path is
        // recorded.
        std::call_once(started_, [] {
            const size_t removed = removeStaleAnonymousSockets();
            if (removed > 0) XPCLogInfo("Removed " + std::to_string(removed) + " stale anonymous sockets");
            std::atexit([] { shared().removeAll(); });
        });
        std::lock_guard guard(mutex_);
        paths_.insert(path.string());
    }

    void remove(const fs::path& path) {
        std::lock_guard guard(mutex_);
        paths_.erase(path.string());
    }

private:
    void removeAll() {
        // Runs from the exit handler, possibly while other threads still add or remove paths,
        // hence the lock.
        std::lock_guard guard(mutex_);
        for (const auto& path : paths_) ::unlink(path.c_str());
        paths_.clear();
    }

    std::once_flag started_;
    std::mutex mutex_;
    std::set<std::string> paths_;
};

}  // namespace

bool XPCListener::resume() {
    XPCLogInfo("Resume listener for delegate " + (impl_->delegate ? impl_->delegate->description() : "(null)"));
    std::lock_guard guard(impl_->mutex);
    // A second resume keeps the present socket and reports success.
    if (impl_->listening) return true;
    std::optional<fs::path> path;
    if (impl_->anonymous) {
        path = newAnonymousSocketPath();
        // Recorded before the socket is bound, so an exit between the two steps still removes the
        // file. It also puts the first sweep ahead of our own file.
        if (path) AnonymousSockets::shared().add(*path);
    } else {
        path = serviceSocketPath(impl_->name);
        const auto lockPath = serviceLockPath(impl_->name);
        if (!path || !lockPath) {
            XPCLogError("Cannot listen on '" + impl_->name + "': not a usable service name");
            return false;
        }
        // Must come before the unlink below: without the lock, that unlink could remove the socket
        // of a live process.
        impl_->lockFd = lockName(*lockPath);
        if (impl_->lockFd < 0) {
            XPCLogError("Cannot listen on '" + impl_->name + "': another process holds the name");
            return false;
        }
        // Ours now: whatever socket is left there belongs to a process that has ended.
        ::unlink(path->c_str());
    }
    if (!path) {
        XPCLogError("Cannot listen: no room for a socket in the runtime folder");
        return false;
    }
    const int fd = listenOn(*path);
    if (fd < 0) {
        XPCLogError("Cannot listen on " + path->string() + ": " + std::strerror(errno));
        // The exchange leaves -1 behind, so a later invalidate cannot close a descriptor number
        // that has since been reused.
        if (impl_->lockFd >= 0) ::close(std::exchange(impl_->lockFd, -1));
        if (impl_->anonymous) {
            ::unlink(path->c_str());
            AnonymousSockets::shared().remove(*path);
        }
        return false;
    }
    std::error_code ec;
    // The acceptor owns the descriptor only if this succeeds; on an error it is still ours to
    // close.
    impl_->acceptor.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        ::unlink(path->c_str());
        if (impl_->anonymous) AnonymousSockets::shared().remove(*path);
        return false;
    }
    impl_->socketPath = path;
    impl_->listening = true;
    // Posted rather than called, because the acceptor is used on its strand only. The loop gets a
    // weak reference, which requires the listener to be owned by a shared_ptr, as both factories
    // ensure.
    asio::post(impl_->strand, [weak = weak_from_this(), impl = impl_] { acceptNext(weak, impl); });
    return true;
}

// Can be called repeatedly or without a resume: each step checks its own field and resets it.
void XPCListener::invalidate() {
    std::lock_guard guard(impl_->mutex);
    if (impl_->socketPath) {
        // The socket file goes first, while the name's lock is still held.
        ::unlink(impl_->socketPath->c_str());
        if (impl_->anonymous) AnonymousSockets::shared().remove(*impl_->socketPath);
        impl_->socketPath.reset();
    }
    // Released any earlier, the name could be taken by another process, whose new socket the
    // unlink above would then delete.
    if (impl_->lockFd >= 0) ::close(std::exchange(impl_->lockFd, -1));
    if (impl_->listening) {
        impl_->listening = false;
        // Captures the state and not the listener, whose destructor may be what is running.
        // Closing cancels the pending accept, and that ends the loop.
        asio::post(impl_->strand, [impl = impl_] {
            std::error_code ignored;
            impl->acceptor.close(ignored);
        });
    }
}

// Validation comes before the delegate may configure anything, and the connection is resumed last,
// so no message is handled before its exported object is set. On false the caller has to
// invalidate the connection.
bool XPCListener::shouldAcceptNewConnection(const std::shared_ptr<XPCConnection>& connection) {
    auto delegate = impl_->delegate;
    XPCLogInfo("Should accept " + connection->description());
    std::optional<std::string> requirement;
    if (delegate) {
        requirement = delegate->codeSigningRequirementForListener(*this);
        XPCLogInfo("delegate " + delegate->description() + " CSReq: '" + requirement.value_or("(null)") + "'");
    }
    // A delegate that names no requirement gets the default one; the team identifier is demanded
    // in both cases.
    if (!validateConnection(connection.get(), std::string(kExpectedTeamIdentifier),
                            requirement.value_or(std::string(kDefaultRequirement)))) {
        XPCLogError("Failed to validate connection " + connection->description());
        return false;
    }
    if (delegate) delegate->configureConnection(connection, *this);
    // A delegate refuses a peer by leaving either of the two unset.
    if (!connection->exportedObject() || !connection->exportedInterface()) {
        XPCLogInfo("Handler did set neither exported object nor interface for connection " +
                   connection->description());
        return false;
    }
    connection->resume();
    return true;
}

namespace {

// The listener is held weakly: dropping it ends the loop.
void acceptNext(std::weak_ptr<XPCListener> weak, std::shared_ptr<XPCListener::Impl> implRef) {
    if (!implRef->acceptor.is_open()) return;
    implRef->acceptor.async_accept(asio::bind_executor(
        implRef->strand, [weak, implRef](std::error_code ec, asio::local::stream_protocol::socket socket) {
            // Keeps the listener alive while the delegate is consulted, even if its owner lets go
            // meanwhile.
            auto self = weak.lock();
            if (!self) return;
            if (ec) {
                // An aborted accept or a closed acceptor ends the loop; after any other error it
                // goes on to the next accept.
                if (ec == asio::error::operation_aborted || !implRef->acceptor.is_open()) return;
                XPCLogError("Accepting a connection failed: " + ec.message());
            } else {
                // Accepted sockets are inherited by default: a program this process starts
                // (the watchdog that restarts it, and the program after it) would hold the
                // peer's connection open after this process ended, and the peer would
                // never learn that it has to connect again.
                const int fd = socket.release();
                ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                // The descriptor was released from the asio socket above, so that socket's
                // destructor does not close it under the connection.
                auto connection = XPCConnection::accepted(fd, self->name().empty() ? "anonymous" : self->name());
                if (!self->shouldAcceptNewConnection(connection)) connection->invalidate();
            }
            acceptNext(weak, implRef);
        }));
}

}  // namespace

}  // namespace tessiva::xpc
