/*
 * Exchanges calls, messages and replies as frames over one Unix stream socket. resume() connects
 * and checks the server, or admits the client on an accepted socket, and then starts reading and
 * watching the peer on the strand. Outgoing frames are queued under the mutex and sent directly or
 * by a chain of writes; a reply finds its call by id in the pending table. A closed stream, a bad
 * frame, a foreign writer, the peer's exit and invalidate() all lead to end(), which closes the
 * socket and fails the waiting calls. Callbacks run on the strand without the mutex held.
 */
#include "xpc/XPCConnection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/bind_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include "platform/runtime/Runtime.h"
#include "shared/posix/UnixSocketAddress.h"
#include "xpc/FrameCodec.h"
#include "xpc/PeerValidation.h"
#include "xpc/SenderCredentials.h"
#include "xpc/ServiceNames.h"
#include "xpc/XPCLogger.h"

namespace tessiva::xpc {
namespace {

// Atomic, since connections may be made on several threads at once; the first one gets 1.
std::atomic<uint64_t> nextSerial{1};

// The callbacks of a call that waits for its reply. Whoever takes the entry out of the table under
// the mutex, onFrame() or end(), is the one to run them, so a call is not answered twice.
struct Pending {
    XPCConnection::ReplyHandler reply;
    XPCConnection::ErrorHandler onError;
};

}  // namespace

// State shared between the connection and the work posted to its strand; the shared_ptr lets the
// work posted by end() outlive the connection. One exception to the strand rule of the socket:
// resume() and enqueue() send on its native handle from any thread, with the mutex held and the
// state active.
struct XPCConnection::Impl {
    explicit Impl(runtime::Strand s) : strand(std::move(s)), socket(strand), peerExit(strand) {}

    // Moves forward only: suspended to active, active to interrupted or invalidated, interrupted
    // to invalidated. A connection that cannot be made or is invalidated early goes straight from
    // suspended to invalidated.
    enum class State { suspended, active, interrupted, invalidated };

    runtime::Strand strand;
    asio::local::stream_protocol::socket socket;  // touched on the strand only
    asio::posix::stream_descriptor peerExit;       // the peer's pidfd, readable once it ends; strand only
    std::array<char, 64 * 1024> readBuffer{};
    FrameDecoder decoder;  // strand only
    bool admitted = false;  // strand only: the server admitted us (always true on the server side)

    mutable std::mutex mutex;  // everything below
    State state = State::suspended;
    std::shared_ptr<const XPCInterface> exportedInterface;
    std::shared_ptr<XPCSelectorTable> exportedObject;
    std::shared_ptr<const XPCInterface> remoteInterface;
    Handler interruption;
    Handler invalidation;
    std::string serverRequirement{kTeamRequirement};
    std::deque<std::string> outgoing;
    // True while an asynchronous write is running or the post that starts one is waiting. Others
    // then only append to `outgoing`, so the bytes of two frames cannot mix on the stream.
    bool writing = false;
    uint64_t nextCallId = 1;
    std::map<uint64_t, Pending> pending;

    // Needs the mutex.
    bool over() const { return state == State::interrupted || state == State::invalidated; }
};

XPCConnection::XPCConnection(Target target, std::string name)
    : impl_(std::make_shared<Impl>(runtime::makeStrand())), target_(target), name_(std::move(name)),
      serial_(nextSerial.fetch_add(1)) {}

// The socket closes with the last holder of the state (work posted to the strand may
// still hold it); closing it here as well could close a descriptor number the process
// has handed out again meanwhile.
XPCConnection::~XPCConnection() = default;

std::shared_ptr<XPCConnection> XPCConnection::toService(const std::string& name, uint64_t /*options*/) {
    // Named services are all sockets in the runtime folder; the privileged option
    // does not change where they live.
    return std::shared_ptr<XPCConnection>(new XPCConnection(Target::service, name));
}

std::shared_ptr<XPCConnection> XPCConnection::toEndpoint(const XPCEndpoint& endpoint) {
    auto connection = std::shared_ptr<XPCConnection>(new XPCConnection(Target::endpoint, endpoint.socketPath));
    connection->endpoint_ = endpoint;
    return connection;
}

std::shared_ptr<XPCConnection> XPCConnection::accepted(int fd, const std::string& listenerName) {
    auto connection = std::shared_ptr<XPCConnection>(new XPCConnection(Target::accepted, listenerName));
    connection->peer_ = PeerProcess::ofSocket(fd);
    // Kept apart from peer_ so that description() and the read loop can load it without the mutex.
    connection->peerPid_ = connection->peer_.pid();
    connection->impl_->admitted = true;
    // Inherited from the listening socket already; set again for any other origin.
    passSenderCredentials(fd);
    std::error_code ec;
    // From here the socket owns fd. If the assignment fails, fd is closed here instead, so the
    // caller must not close it in either case.
    connection->impl_->socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) ::close(fd);
    return connection;
}

std::string XPCConnection::description() const {
    const char* kind = target_ == Target::service ? "service" : target_ == Target::endpoint ? "endpoint" : "listener";
    return "<XPCConnection " + std::to_string(serial_) + " " + kind + " " + name_ + " pid " +
           std::to_string(peerPid_.load()) + ">";
}

void XPCConnection::setExportedInterface(std::shared_ptr<const XPCInterface> interface) {
    std::lock_guard guard(impl_->mutex);
    impl_->exportedInterface = std::move(interface);
}
void XPCConnection::setExportedObject(std::shared_ptr<XPCSelectorTable> object) {
    std::lock_guard guard(impl_->mutex);
    impl_->exportedObject = std::move(object);
}
void XPCConnection::setRemoteObjectInterface(std::shared_ptr<const XPCInterface> interface) {
    std::lock_guard guard(impl_->mutex);
    impl_->remoteInterface = std::move(interface);
}
std::shared_ptr<const XPCInterface> XPCConnection::exportedInterface() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->exportedInterface;
}
std::shared_ptr<XPCSelectorTable> XPCConnection::exportedObject() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->exportedObject;
}
std::shared_ptr<const XPCInterface> XPCConnection::remoteObjectInterface() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->remoteInterface;
}
void XPCConnection::setInterruptionHandler(Handler handler) {
    std::lock_guard guard(impl_->mutex);
    impl_->interruption = std::move(handler);
}
void XPCConnection::setInvalidationHandler(Handler handler) {
    std::lock_guard guard(impl_->mutex);
    impl_->invalidation = std::move(handler);
}
XPCConnection::Handler XPCConnection::interruptionHandler() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->interruption;
}
XPCConnection::Handler XPCConnection::invalidationHandler() const {
    std::lock_guard guard(impl_->mutex);
    return impl_->invalidation;
}
void XPCConnection::setServerRequirement(std::string requirement) {
    std::lock_guard guard(impl_->mutex);
    // Read once, while resume() checks the server; a later change has no effect on this
    // connection.
    impl_->serverRequirement = std::move(requirement);
}

// The strand-side machinery, kept out of the header.
class ConnectionIo {
public:
    // enqueue() and startWrite() are called with the mutex held; the other four without it,
    // because they lock it themselves or lead to code that does. enqueue() may run on any thread,
    // the rest run on the strand.
    static void startWrite(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl);
    static void startRead(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl);
    static void onReadEnd(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl);
    static void watchPeer(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl);
    static void onFrame(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl, wire::Frame& frame);
    static void enqueue(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl, std::string bytes);
};

// Runs on the thread that called resume(), with the mutex free, since connecting and checking may
// take time. Up to the assignment each failure closes fd itself; after it the socket owns fd, and
// the end() that resume() calls on failure closes it.
bool XPCConnection::connectAndCheckServer() {
    std::optional<std::filesystem::path> path;
    if (target_ == Target::service) {
        path = serviceSocketPath(name_);
        if (!path) {
            XPCLogError("Cannot connect to service '" + name_ + "': not a usable service name");
            return false;
        }
    } else {
        // The path comes from the endpoint and not from this process, so it must have the shape
        // and the folder of an anonymous socket before anything connects to it.
        if (!isAnonymousSocketPath(endpoint_.socketPath)) {
            XPCLogError("Cannot connect to " + endpoint_.description() + ": not an endpoint of this user's runtime folder");
            return false;
        }
        path = std::filesystem::path(endpoint_.socketPath);
    }
    sockaddr_un address{};
    if (!unixSocketAddress(*path, address)) return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (!passSenderCredentials(fd)) {
        // The message is built before ::close, which could overwrite errno.
        XPCLogError("Cannot connect to " + path->string() + ": cannot ask for senders' credentials: " +
                    std::strerror(errno));
        ::close(fd);
        return false;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        XPCLogDebug("Cannot connect to " + path->string() + ": " + std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Possible only after connect: until then the socket has no peer to ask about.
    peer_ = PeerProcess::ofSocket(fd);
    peerPid_ = peer_.pid();
    std::error_code ec;
    impl_->socket.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return false;
    }
    // The path alone does not prove who listens there. An endpoint from pid 4100 whose socket is
    // answered by pid 4177 is refused, even if that process would pass the check below.
    if (target_ == Target::endpoint && peer_.pid() != endpoint_.providerPid) {
        XPCLogError("Failed to validate connection " + description() + ": the endpoint belongs to pid " +
                    std::to_string(endpoint_.providerPid));
        return false;
    }
    std::string requirement;
    {
        std::lock_guard guard(impl_->mutex);
        // Copied so that the mutex is free during validation: validateConnection() receives this
        // connection, and the getters lock the same non-recursive mutex.
        requirement = impl_->serverRequirement;
    }
    if (!validateConnection(this, std::string(kExpectedTeamIdentifier), requirement)) {
        XPCLogError("Failed to validate connection " + description());
        return false;
    }
    return true;
}

void XPCConnection::resume() {
    {
        std::lock_guard guard(impl_->mutex);
        // A connection starts once; resuming an active or ended one does nothing.
        if (impl_->state != Impl::State::suspended) return;
    }
    if (target_ != Target::accepted && !connectAndCheckServer()) {
        end(false, "The connection could not be made");
        return;
    }
    auto self = shared_from_this();
    std::lock_guard guard(impl_->mutex);
    // Asked again because the mutex was free during the connect: an invalidate() in that time has
    // ended the connection, and it must not become active after all.
    if (impl_->state != Impl::State::suspended) return;
    // The mutex stays held until ADMITTED is sent. Calls on other threads wait for it, so none of
    // their frames can get ahead of the admission.
    impl_->state = Impl::State::active;
    if (target_ == Target::accepted) {
        // Tells the client it was admitted: a connection that ends before this frame
        // was refused, one that ends after it was interrupted. Written at once, so the
        // frame is in the socket before anything can close it; a fresh socket's buffer
        // always has room for it.
        wire::Frame admitted;
        admitted.set_kind(wire::Frame::ADMITTED);
        const auto bytes = *encodeFrame(admitted);
        if (::send(impl_->socket.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(bytes.size())) {
            XPCLogError("Cannot admit connection " + description() + ": " + std::strerror(errno));
        }
    }
    // The pending wait of the read loop holds `self`, so an active connection stays alive even
    // when its owner drops it. It goes once end() has closed the socket and the cancelled handlers
    // have let go.
    asio::post(impl_->strand, [self, impl = impl_] {
        ConnectionIo::watchPeer(self, *impl);
        ConnectionIo::startRead(self, *impl);
        std::lock_guard guard(impl->mutex);
        // Starts the frames queued while the connection was suspended, unless an enqueue() since
        // then has already arranged for a write.
        if (!impl->writing && !impl->outgoing.empty()) ConnectionIo::startWrite(self, *impl);
    });
}

void XPCConnection::invalidate() { end(false, "The connection was invalidated"); }

// Ends the connection once: fails the pending calls, runs the one handler that fits,
// and lets go of the exported object and handlers (they often hold the connection).
void XPCConnection::end(bool interrupted, const std::string& why) {
    std::map<uint64_t, Pending> pending;
    Handler handler;
    {
        std::lock_guard guard(impl_->mutex);
        if (impl_->state == Impl::State::invalidated) return;
        // An interruption counts only for an active connection. Invalidating is still allowed
        // after an interruption and then runs the invalidation handler, if it is still set.
        if (interrupted && impl_->state != Impl::State::active) return;
        impl_->state = interrupted ? Impl::State::interrupted : Impl::State::invalidated;
        // Emptied in the same locked step that changes the state: a reply handled at the same
        // moment either took its call out before or finds none.
        pending.swap(impl_->pending);
        impl_->outgoing.clear();
        if (interrupted) {
            handler = std::move(impl_->interruption);
        } else {
            handler = std::move(impl_->invalidation);
        }
        impl_->interruption = nullptr;
        // An interrupted connection keeps this handler for a later invalidate(); an invalidated
        // one has no further use for either.
        if (!interrupted) impl_->invalidation = nullptr;
    }
    const int code = interrupted ? XPCError::connectionInterrupted : XPCError::connectionInvalid;
    auto self = weak_from_this();
    auto impl = impl_;
    // Posted, never run inline, because the caller may hold locks that the handlers take, as
    // XPCClient does during resume(). The strong `impl` makes sure the socket is closed even if
    // the connection is gone by then.
    asio::post(impl->strand, [impl, self, pending = std::move(pending), handler = std::move(handler), code, why] {
        {
            std::lock_guard guard(impl->mutex);
            std::error_code ignored;
            // Closing cancels the waits for data and for the peer's exit. Their handlers get an
            // error, see that the connection is over and release their hold on it.
            impl->socket.close(ignored);
            impl->peerExit.close(ignored);
        }
        // The owner hears first, so a caller told of a failed call finds the
        // connection already forgotten.
        if (handler) handler();
        // The map is ordered by id, so calls fail in the order they were made: 3 before 4 before
        // 7.
        for (const auto& [id, call] : pending)
            if (call.onError) call.onError(XPCError{code, why});
        std::shared_ptr<XPCSelectorTable> object;
        {
            std::lock_guard guard(impl->mutex);
            object = std::move(impl->exportedObject);
        }
        // Destroyed outside the lock: held replies answer through this connection.
        object.reset();
    });
}

std::shared_ptr<XPCRemoteProxy> XPCConnection::remoteObjectProxyWithErrorHandler(ErrorHandler handler) {
    return std::make_shared<XPCRemoteProxy>(shared_from_this(), std::move(handler));
}

std::shared_ptr<XPCRemoteProxy> XPCConnection::remoteObjectProxy() { return remoteObjectProxyWithErrorHandler({}); }

namespace {

// Reports a refusal later, on the strand. The callers hold the mutex, and a handler run right here
// would lock up as soon as it used the connection. Without a handler the refusal goes unreported.
void postError(XPCConnection::Impl& impl, XPCConnection::ErrorHandler onError, int code, std::string why) {
    if (!onError) return;
    asio::post(impl.strand, [onError = std::move(onError), code, why = std::move(why)] { onError(XPCError{code, why}); });
}

}  // namespace

// Sends a call and files its callbacks under a fresh id: the first call gets 1, the next 2. Before
// resume() the frame only waits in the queue. A refusal reaches the caller through onError, not
// through a return value.
void XPCConnection::sendCall(const std::string& selector, const std::string& payload, ReplyHandler reply,
                             ErrorHandler onError) {
    wire::Frame frame;
    frame.set_kind(wire::Frame::CALL);
    frame.set_selector(selector);
    frame.set_payload(payload);
    // Held from the state check to the enqueue. If end() could run in between, the call would
    // enter the table after end() had emptied it and would never be answered.
    std::lock_guard guard(impl_->mutex);
    if (impl_->over()) {
        postError(*impl_, std::move(onError), impl_->state == Impl::State::interrupted ? XPCError::connectionInterrupted
                                                                                        : XPCError::connectionInvalid,
                  "The connection is closed");
        return;
    }
    if (!impl_->remoteInterface || impl_->remoteInterface->kindOf(selector) != XPCInterface::Kind::call) {
        postError(*impl_, std::move(onError), XPCError::replyInvalid, "No call '" + selector + "' in the remote interface");
        return;
    }
    const uint64_t id = impl_->nextCallId++;
    frame.set_id(id);
    auto bytes = encodeFrame(frame);
    // The id is spent by now. A gap does no harm, since ids only have to differ from each other.
    if (!bytes) {
        postError(*impl_, std::move(onError), XPCError::replyInvalid, "The call '" + selector + "' is too large");
        return;
    }
    // Entered before the bytes leave, so that even an immediate reply finds its call.
    impl_->pending.emplace(id, Pending{std::move(reply), std::move(onError)});
    ConnectionIo::enqueue(shared_from_this(), *impl_, std::move(*bytes));
}

// Like a call, but without an id or an entry in the table. onError covers only refusals on this
// side: once the frame is queued, the handler is dropped and a later loss of the connection is not
// reported for this message.
void XPCConnection::sendMessage(const std::string& selector, const std::string& payload, ErrorHandler onError) {
    wire::Frame frame;
    frame.set_kind(wire::Frame::MESSAGE);
    frame.set_selector(selector);
    frame.set_payload(payload);
    std::lock_guard guard(impl_->mutex);
    if (impl_->over()) {
        postError(*impl_, std::move(onError), XPCError::connectionInvalid, "The connection is closed");
        return;
    }
    if (!impl_->remoteInterface || impl_->remoteInterface->kindOf(selector) != XPCInterface::Kind::message) {
        postError(*impl_, std::move(onError), XPCError::replyInvalid,
                  "No message '" + selector + "' in the remote interface");
        return;
    }
    auto bytes = encodeFrame(frame);
    if (!bytes) {
        postError(*impl_, std::move(onError), XPCError::replyInvalid, "The message '" + selector + "' is too large");
        return;
    }
    ConnectionIo::enqueue(shared_from_this(), *impl_, std::move(*bytes));
}


// Called with the mutex held.
void ConnectionIo::enqueue(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl, std::string bytes) {
    impl.outgoing.push_back(std::move(bytes));
    if (impl.state == XPCConnection::Impl::State::active && !impl.writing) {
        if (impl.outgoing.size() == 1) {
            // Nothing queued before it: try the socket right away and spare the round
            // through the strand. The state lock orders this with every other write and
            // with the close, which happens only after the state has left `active`.
            std::string& front = impl.outgoing.front();
            const ssize_t sent =
                ::send(impl.socket.native_handle(), front.data(), front.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent == static_cast<ssize_t>(front.size())) {
                impl.outgoing.pop_front();
                return;
            }
            // Of a frame of 100,000 bytes of which the socket took 60,000, the last 40,000 stay at
            // the front of the queue. A failed send returns -1 and leaves the frame whole for the
            // asynchronous write.
            if (sent > 0) front.erase(0, static_cast<size_t>(sent));
        }
        // Set before the post, so that a frame enqueued in the meantime is appended behind the
        // unsent rest and not sent into the middle of it.
        impl.writing = true;
        // The plain reference is valid as long as `self` is held, because the connection owns its
        // Impl. The other handlers of this class rely on the same.
        asio::post(impl.strand, [self, &impl] {
            std::lock_guard guard(impl.mutex);
            impl.writing = false;
            if (!impl.outgoing.empty()) startWrite(self, impl);
        });
    }
}

// With the mutex held, on the strand.
void ConnectionIo::startWrite(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl) {
    if (impl.over() || impl.outgoing.empty()) return;
    impl.writing = true;
    // async_write needs the bytes to stay in place until it completes, so they move out of the
    // queue into a buffer that the completion handler shares.
    auto bytes = std::make_shared<std::string>(std::move(impl.outgoing.front()));
    impl.outgoing.pop_front();
    asio::async_write(impl.socket, asio::buffer(*bytes),
                      asio::bind_executor(impl.strand, [self, &impl, bytes](std::error_code ec, size_t) {
                          std::lock_guard guard(impl.mutex);
                          impl.writing = false;
                          // A failed write shows as a broken connection on the read side.
                          if (!ec) startWrite(self, impl);
                      }));
}



// Every read names the process that wrote its bytes. Only the process admitted when
// the connection was made may write to it: another process that got hold of the
// socket (a copied descriptor) is refused before a byte of its is decoded.
void ConnectionIo::startRead(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl) {
    // Only waits for readiness and leaves the reading to receiveFromSender(): an ordinary
    // asynchronous read would not deliver the credentials that come with the bytes.
    impl.socket.async_wait(
        asio::socket_base::wait_read, asio::bind_executor(impl.strand, [self, &impl](std::error_code ec) {
            SenderRead read;
            if (ec) {
                read.count = -1;
                read.error = ec.value();
            } else {
                read = receiveFromSender(impl.socket.native_handle(), impl.readBuffer.data(), impl.readBuffer.size());
                if (read.count < 0 && (read.error == EAGAIN || read.error == EWOULDBLOCK)) {
                    // Readiness was a false alarm; nothing was read, so wait again.
                    startRead(self, impl);
                    return;
                }
            }
            // End of stream and every other error, a cancelled wait included, take the same way
            // out. After a close of our own, onReadEnd() finds the connection over and does
            // nothing.
            if (read.count <= 0) {
                onReadEnd(self, impl);
                return;
            }
            const pid_t admitted = self->peerPid_.load();
            if (read.sender != admitted) {
                XPCLogError("Refusing a message on connection " + self->description() + ": it was sent by pid " +
                            std::to_string(read.sender) + ", not the admitted peer " + std::to_string(admitted));
                self->invalidate();
                return;
            }
            // The number alone is not the process: once the admitted peer has ended, its
            // pid may name another process that holds a copy of the socket. Checked after
            // the read, so a peer still running now was running when it wrote.
            if (!self->peer_.alive()) {
                XPCLogError("Refusing a message on connection " + self->description() + ": it was sent by pid " +
                            std::to_string(read.sender) + " after the admitted peer with that pid had ended");
                self->invalidate();
                return;
            }
            // A read follows no frame borders. If it brings two frames and half of a third, the
            // loop handles two, and the half waits in the decoder for the next read.
            impl.decoder.append(std::string_view(impl.readBuffer.data(), static_cast<size_t>(read.count)));
            wire::Frame frame;
            for (;;) {
                const auto status = impl.decoder.next(frame);
                if (status == FrameDecoder::Status::needMore) break;
                if (status == FrameDecoder::Status::broken) {
                    XPCLogError("Invalidating connection " + self->description() + ": " + impl.decoder.error());
                    self->invalidate();
                    return;
                }
                onFrame(self, impl, frame);
            }
            // Also done when a frame handler has just ended the connection: the close posted by
            // end() runs on this strand after this handler and cancels the new wait.
            startRead(self, impl);
        }));
}

// The connection lives as long as the process admitted on it: a copy of the socket held
// elsewhere keeps the stream open, but never the connection.
void ConnectionIo::watchPeer(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl) {
    const int pidfd = self->peer_.pidfd();
    if (pidfd < 0) return;
    // A duplicate, because peerExit closes the descriptor it is given, while peer_ goes on using
    // its own for alive().
    const int watched = ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0);
    std::error_code ec;
    if (watched >= 0) impl.peerExit.assign(watched, ec);
    if (watched < 0 || ec) {
        // A failed assignment does not take over the duplicate, so it is closed here.
        if (watched >= 0) ::close(watched);
        XPCLogError("Invalidating connection " + self->description() + ": cannot watch its peer process");
        self->invalidate();
        return;
    }
    impl.peerExit.async_wait(asio::posix::stream_descriptor::wait_read,
                             asio::bind_executor(impl.strand, [self, &impl](std::error_code ec) {
                                 if (ec) return;  // closed with the connection
                                 XPCLogInfo("The peer process of connection " + self->description() + " has ended");
                                 onReadEnd(self, impl);
                             }));
}

void ConnectionIo::onReadEnd(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl) {
    {
        std::lock_guard guard(impl.mutex);
        // The read loop and the exit watch both arrive here when a peer dies. The first one ends
        // the connection, and the second stops at this check.
        if (impl.over()) return;
    }
    if (impl.decoder.pendingBytes() > 0)
        XPCLogError("Connection " + self->description() + " ended inside a frame (" +
                    std::to_string(impl.decoder.pendingBytes()) + " bytes)");
    // A client refused by the server never heard it was admitted.
    if (impl.admitted) {
        self->end(true, "The connection was interrupted");
    } else {
        XPCLogInfo("The server refused connection " + self->description());
        self->end(false, "The connection was refused");
    }
}


// Handles one decoded frame on the strand. Callbacks and exported handlers run in here without the
// mutex, so they may use the connection freely, but the next frame waits until they return.
void ConnectionIo::onFrame(const std::shared_ptr<XPCConnection>& self, XPCConnection::Impl& impl,
                               wire::Frame& frame) {
    switch (frame.kind()) {
    case wire::Frame::REPLY: {
        Pending call;
        {
            std::lock_guard guard(impl.mutex);
            const auto found = impl.pending.find(frame.id());
            if (found == impl.pending.end()) {
                XPCLogError("Reply to unknown call " + std::to_string(frame.id()) + " on " + self->description());
                return;
            }
            // Out of the table first: a reply is matched once.
            call = std::move(found->second);
            impl.pending.erase(found);
        }
        // A non-empty error text marks a failed call. An empty payload without an error is a valid
        // reply and reaches the reply handler.
        if (!frame.error().empty()) {
            if (call.onError) call.onError(XPCError{XPCError::replyInvalid, frame.error()});
        } else if (call.reply) {
            call.reply(frame.payload());
        }
        return;
    }
    case wire::Frame::ADMITTED:
        impl.admitted = true;
        return;
    case wire::Frame::CALL:
    case wire::Frame::MESSAGE: {
        const bool isCall = frame.kind() == wire::Frame::CALL;
        std::shared_ptr<const XPCInterface> interface;
        std::shared_ptr<XPCSelectorTable> object;
        {
            std::lock_guard guard(impl.mutex);
            // Copied under the lock, so both stay alive while the handler runs, even if they are
            // replaced or end() lets go of them meanwhile.
            interface = impl.exportedInterface;
            object = impl.exportedObject;
        }
        const auto expected = isCall ? XPCInterface::Kind::call : XPCInterface::Kind::message;
        // The interface and the table must both know the selector, and as the right kind: one
        // declared as a message but sent as a call counts as unknown.
        const bool known = interface && object && interface->kindOf(frame.selector()) == expected &&
                           (isCall ? object->callHandler(frame.selector()) != nullptr
                                   : object->messageHandler(frame.selector()) != nullptr);
        if (!known) {
            XPCLogError("Unknown selector '" + frame.selector() + "' on " + self->description());
            // An unknown message is dropped. An unknown call goes on to the reply below, since its
            // sender is waiting for an answer.
            if (!isCall) return;
        }
        if (!isCall) {
            // An exception is stopped here, so a failing handler costs one message and neither the
            // read loop nor the strand's thread.
            try {
                (*object->messageHandler(frame.selector()))(frame.payload());
            } catch (const std::exception& e) {
                XPCLogError("Message '" + frame.selector() + "' failed: " + e.what());
            }
            return;
        }
        // Weak, because an exported object may keep the reply for later while the connection holds
        // that object; a strong pointer would close the cycle.
        std::weak_ptr<XPCConnection> weak = self;
        const uint64_t id = frame.id();
        XPCReply reply([weak, id](std::string payload, std::string error) {
            auto connection = weak.lock();
            if (!connection) return;
            wire::Frame answer;
            answer.set_kind(wire::Frame::REPLY);
            answer.set_id(id);
            answer.set_payload(std::move(payload));
            answer.set_error(std::move(error));
            auto bytes = encodeFrame(answer);
            if (!bytes) {
                // The caller still gets an answer: an oversized payload is replaced by a short
                // error under the same id, which its side reports through onError.
                answer.clear_payload();
                answer.set_error("The reply is too large");
                bytes = encodeFrame(answer);
            }
            std::lock_guard guard(connection->impl_->mutex);
            // The answer may come late and from any thread, so the state is checked under the
            // mutex; once the connection has ended, the reply is dropped.
            if (!connection->impl_->over()) ConnectionIo::enqueue(connection, *connection->impl_, std::move(*bytes));
        });
        if (!known) {
            reply.fail("Unknown selector '" + frame.selector() + "'");
            return;
        }
        try {
            (*object->callHandler(frame.selector()))(frame.payload(), reply);
        } catch (const std::exception& e) {
            XPCLogError("Call '" + frame.selector() + "' failed: " + e.what());
            reply.fail(std::string("The call failed: ") + e.what());
        }
        return;
    }
    default:
        // An unknown kind is only logged. The frame itself was intact, so the stream is still in
        // step and the connection goes on.
        XPCLogError("Frame of unknown kind " + std::to_string(frame.kind()) + " on " + self->description());
        return;
    }
}

}  // namespace tessiva::xpc
