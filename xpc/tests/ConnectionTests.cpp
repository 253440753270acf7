/*
 * Runs real listeners and clients against each other in one process and checks calls, replies,
 * one-way messages, refusal, interruption and reconnection. A recording delegate configures the
 * server's side of a connection and a client delegate the other; results come back through
 * promises, because handlers may run on other threads. Where log lines or connection state are the
 * evidence, the tests wait for them before going on. A raw socket client takes the place of the
 * normal one where the bytes themselves have to be wrong.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "shared/posix/UnixSocketAddress.h"
#include "xpc/FrameCodec.h"
#include "xpc/XPCClient.h"
#include "xpc/XPCListener.h"
#include "xpc/tests/TestApi.h"
#include "xpc/tests/support/XpcTestSupport.h"

extern char** environ;

namespace tessiva::xpc {
namespace {

using test::RecordingDelegate;

const std::string kService = "com.test.service";

// A server that answers "echo:reply:" and speaks "notify:" back.
std::shared_ptr<RecordingDelegate> echoServer() {
    // Sets a remote interface on the server's side as well, so that a test can send from the
    // server to the client over the same connection.
    auto server = std::make_shared<RecordingDelegate>();
    server->configure = [](const std::shared_ptr<XPCConnection>& connection) {
        test::exportEcho(*connection);
        connection->setRemoteObjectInterface(test::consumerInterface());
    };
    return server;
}

// Blocks for the reply or the error of one call.
struct CallResult {
    std::promise<std::string> promise;
    // Built from promise, so it must stay declared after it: members are initialised in
    // declaration order.
    std::future<std::string> future = promise.get_future();
    std::atomic<int> errors{0};
    std::atomic<int> replies{0};

    // The handlers capture this, so the object has to outlive the call. Only the first error and
    // the first reply fill the promise; a repeat raises its counter instead of making set_value
    // throw, and the test can then check the count.
    void call(XPCRemoteProxy& proxy, const std::string& selector, const std::string& payload) {
        auto errorProxy = proxy.withErrorHandler([this](const XPCError& error) {
            if (errors++ == 0) promise.set_value("error " + error.message);
        });
        errorProxy->call(selector, payload, [this](const std::string& reply) {
            if (replies++ == 0) promise.set_value(reply);
        });
    }
};

TEST(XpcConnection, CallsRepliesAndMessagesTravelBothWays) {
    test::XpcScope scope;
    auto server = echoServer();
    auto listener = XPCListener::initWithName(kService, server);
    ASSERT_TRUE(listener->resume());

    std::promise<std::string> notified;
    auto delegate = std::make_shared<test::ClientConfig>([&](XPCConnection& connection) {
        auto table = std::make_shared<XPCSelectorTable>();
        // Holds notified by reference and may run just once, as a promise accepts a single value.
        table->onMessage(test::kNotify, [&](const std::string& payload) { notified.set_value(payload); });
        connection.setExportedObject(table);
        connection.setExportedInterface(test::consumerInterface());
        connection.setRemoteObjectInterface(test::providerInterface());
    });
    auto client = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);
    CallResult result;
    result.call(*client->remoteProxy(), test::kEcho, "hello");
    EXPECT_EQ(result.future.get(), "echo hello");

    // The echo reply has already arrived, so the server must have accepted the connection and
    // element 0 exists.
    server->connections().at(0)->remoteObjectProxy()->send(test::kNotify, "theme dark");
    EXPECT_EQ(notified.get_future().get(), "theme dark");
    client->disconnect();
    EXPECT_TRUE(scope.log().count("Should accept") >= 1);
}

TEST(XpcConnection, FailedCallsReachTheErrorHandlerOnce) {
    test::XpcScope scope;
    auto server = echoServer();
    auto listener = XPCListener::initWithName(kService, server);
    ASSERT_TRUE(listener->resume());
    // The client believes in one call more than the server serves.
    auto wider = std::make_shared<const XPCInterface>(XPCInterface("Wider").call(test::kEcho).call("absent:"));
    auto delegate = std::make_shared<test::ClientConfig>(
        [&](XPCConnection& connection) { connection.setRemoteObjectInterface(wider); });
    auto client = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);

    struct Case {
        const char* name;
        std::string selector;
        std::string payload;
        std::string expected;
    };
    // The first selector is missing from the client's own interface. The second passes there
    // because wider declares it, and is refused by the server. The third payload fills
    // kMaxFrameSize by itself, before the selector and id are added.
    const std::vector<Case> cases = {
        {"not in the client's interface", "unknown:", "x", "error No call 'unknown:'"},
        {"not served by the server", "absent:", "x", "error Unknown selector 'absent:'"},
        {"too large for a frame", test::kEcho, std::string(kMaxFrameSize, 'x'), "error The call 'echo:reply:' is too large"},
    };
    for (const auto& c : cases) {
        CallResult result;
        result.call(*client->remoteProxy(), c.selector, c.payload);
        // Compares just the start, so a message may carry more text after the expected part. An
        // unexpected reply fails too, since it would begin with "echo " and not "error ".
        EXPECT_EQ(result.future.get().substr(0, c.expected.size()), c.expected) << c.name;
    }
    // The connection survived all of them.
    CallResult after;
    // Uses the same client on purpose: had one of the failures ended the connection for good, this
    // call would fail as well.
    after.call(*client->remoteProxy(), test::kEcho, "still here");
    EXPECT_EQ(after.future.get(), "echo still here");
    client->disconnect();
}

TEST(XpcConnection, AdmissionNeedsBothExportedObjectAndInterface) {
    struct Case {
        const char* name;
        bool object;
        bool interface;
    };
    for (const auto& c : {Case{"neither", false, false}, Case{"object only", true, false},
                          Case{"interface only", false, true}}) {
        // A new scope, listener and client for each case keep the log counts apart, so exactly one
        // refusal line is expected per round.
        test::XpcScope scope;
        auto server = std::make_shared<RecordingDelegate>();
        server->configure = [&](const std::shared_ptr<XPCConnection>& connection) {
            if (c.object) connection->setExportedObject(std::make_shared<XPCSelectorTable>());
            if (c.interface) connection->setExportedInterface(test::providerInterface());
        };
        auto listener = XPCListener::initWithName(kService, server);
        ASSERT_TRUE(listener->resume());
        auto delegate = std::make_shared<test::ClientConfig>(
            [](XPCConnection& connection) { connection.setRemoteObjectInterface(test::providerInterface()); });
        auto client = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);
        CallResult result;
        result.call(*client->remoteProxy(), test::kEcho, "x");
        // Refusal reaches the client as a failed call, not as silence; otherwise this get() would
        // wait for ever.
        EXPECT_EQ(result.future.get().substr(0, 6), "error ") << c.name;
        EXPECT_EQ(result.replies, 0) << c.name;
        EXPECT_EQ(scope.log().count("Handler did set neither exported object nor interface for connection"), 1u)
            << c.name;
    }
}

TEST(XpcConnection, AfterAnInterruptionServiceClientsReconnectAndAnonymousOnesDoNot) {
    test::XpcScope scope;
    auto server = echoServer();
    auto named = XPCListener::initWithName(kService, server);
    // One delegate serves both listeners, so a single invalidateAll later breaks the connections
    // of both clients.
    auto anonymous = XPCListener::initWithDelegate(server, true);
    ASSERT_TRUE(named->resume());
    ASSERT_TRUE(anonymous->resume());
    auto delegate = std::make_shared<test::ClientConfig>(
        [](XPCConnection& connection) { connection.setRemoteObjectInterface(test::providerInterface()); });
    auto service = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);
    auto once = XPCClient::clientWithEndpoint(*anonymous->endpoint(), delegate);
    for (auto* client : {&service, &once}) {
        CallResult result;
        result.call(*(*client)->remoteProxy(), test::kEcho, "first");
        ASSERT_EQ(result.future.get(), "echo first");
    }
    // One configuration for each client so far. The delegate is called again when a client builds
    // a new connection, which makes this count the measure of reconnecting further down.
    EXPECT_EQ(delegate->calls, 2);

    server->invalidateAll();
    scope.log().waitFor("Connection has been interrupted", 2);
    // Waits for the clients' own state besides the log lines, because the next call has to start
    // after the old connection is known to be gone.
    test::waitUntil([&] { return !service->isConnected() && !once->isConnected(); });
    EXPECT_EQ(scope.log().count("Connection has been invalidated"), 0u);

    CallResult again;
    // Asking the service client for a proxy sets up a new connection by name and takes the
    // delegate's count from 2 to 3. The client made from an endpoint gives null instead and adds
    // nothing to the count.
    again.call(*service->remoteProxy(), test::kEcho, "second");
    EXPECT_EQ(again.future.get(), "echo second");
    EXPECT_EQ(delegate->calls, 3);
    EXPECT_EQ(once->remoteProxy(), nullptr);
    service->disconnect();
    service->disconnect();  // nothing left to end
}

// A program the server starts (the watchdog that restarts it, say) inherits whatever
// descriptor is not closed on exec; an accepted connection must not be among them, or
// the client would never learn that the server's end has gone.
TEST(XpcConnection, AServerThatEndsTheConnectionEndsItThoughAProgramItStartedLivesOn) {
    test::XpcScope scope;
    auto server = echoServer();
    auto listener = XPCListener::initWithName(kService, server);
    ASSERT_TRUE(listener->resume());
    auto delegate = std::make_shared<test::ClientConfig>(
        [](XPCConnection& connection) { connection.setRemoteObjectInterface(test::providerInterface()); });
    auto client = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);
    CallResult result;
    result.call(*client->remoteProxy(), test::kEcho, "first");
    ASSERT_EQ(result.future.get(), "echo first");

    char* const args[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
    pid_t child = -1;
    // Started only after the first reply, when the accepted descriptor already exists in this
    // process. A child spawned earlier could not inherit it, and the test would prove nothing.
    ASSERT_EQ(::posix_spawn(&child, args[0], nullptr, nullptr, args, environ), 0);
    struct Reap {
        pid_t pid;
        // Runs when the test is left, also through a failed assertion further down, so the 600
        // second sleep is killed and collected instead of outliving the test.
        ~Reap() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{child};

    // The child still sleeps at this point; reap ends it only when the test returns.
    server->invalidateAll();
    scope.log().waitFor("Connection has been interrupted");
    test::waitUntil([&] { return !client->isConnected(); });
}

TEST(XpcConnection, ALostPeerFailsEachPendingCallExactlyOnce) {
    test::XpcScope scope;
    // Declared ahead of the server, listener and client, so these locals are destroyed after them;
    // the call handler refers to them.
    std::mutex heldMutex;
    std::condition_variable heldChanged;
    std::vector<XPCReply> held;
    auto server = std::make_shared<RecordingDelegate>();
    server->configure = [&](const std::shared_ptr<XPCConnection>& connection) {
        auto table = std::make_shared<XPCSelectorTable>();
        // Stores the reply instead of using it, which leaves the call pending on the client. The
        // test's own thread reads the same vector, hence the mutex and the notification.
        table->onCall(test::kEcho, [&](const std::string&, XPCReply reply) {
            std::lock_guard guard(heldMutex);
            held.push_back(std::move(reply));
            heldChanged.notify_all();
        });
        connection->setExportedObject(table);
        connection->setExportedInterface(test::providerInterface());
    };
    auto listener = XPCListener::initWithName(kService, server);
    ASSERT_TRUE(listener->resume());
    auto delegate = std::make_shared<test::ClientConfig>(
        [](XPCConnection& connection) { connection.setRemoteObjectInterface(test::providerInterface()); });
    auto client = XPCClient::clientWithServiceName(kService, XPCConnectionOptions::machService, delegate);

    std::atomic<int> errors{0};
    std::atomic<int> replies{0};
    std::promise<void> allFailed;
    auto proxy = client->remoteProxyWithErrorHandler([&](const XPCError& error) {
        EXPECT_EQ(error.code, XPCError::connectionInterrupted);
        // The third failure releases the test. A fourth would push the count past 3 and show in
        // the final check.
        if (++errors == 3) allFailed.set_value();
    });
    for (int i = 0; i < 3; ++i) proxy->call(test::kEcho, "wait", [&](const std::string&) { ++replies; });
    {
        // All three calls must have reached the server before it drops the connection, so that the
        // failures are those of calls waiting for a reply.
        std::unique_lock lock(heldMutex);
        heldChanged.wait(lock, [&] { return held.size() == 3; });
    }
    server->invalidateAll();
    allFailed.get_future().get();
    // Answers that come too late go nowhere.
    for (auto& reply : held) reply("late");
    // Destroys the replies before the counts are read, so the checks also cover whatever their
    // destruction might trigger.
    held.clear();
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(replies, 0);
    client->disconnect();
}

// Speaks frames directly, as a faulty or hostile program of this user would.
class RawClient {
public:
    explicit RawClient(const std::filesystem::path& socket) {
        sockaddr_un address{};
        unixSocketAddress(socket, address);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A failed connect is only recorded here; the tests assert connected() or admitted()
        // before they send anything.
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // MSG_NOSIGNAL turns a write to a closed socket into an error return. Without it, SIGPIPE
    // would by default end the whole test program.
    void write(const std::string& bytes) { [[maybe_unused]] auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void frame(wire::Frame::Kind kind, uint64_t id, const std::string& selector, const std::string& payload) {
        wire::Frame frame;
        frame.set_kind(kind);
        frame.set_id(id);
        frame.set_selector(selector);
        frame.set_payload(payload);
        // Dereferences the optional result, so callers must keep the frame within the size limit.
        write(*encodeFrame(frame));
    }
    // The next frame other than the admission, or nothing when the server closed the
    // connection.
    std::optional<wire::Frame> read() {
        for (;;) {
            auto frame = next();
            if (!frame || frame->kind() != wire::Frame::ADMITTED) return frame;
        }
    }
    // Reads the server's admission, so nothing unread is left behind when we close.
    bool admitted() {
        // Has to come before read(), which would swallow the admission and leave this call waiting
        // for another frame.
        auto frame = next();
        return frame && frame->kind() == wire::Frame::ADMITTED;
    }

private:
    std::optional<wire::Frame> next() {
        wire::Frame frame;
        for (;;) {
            // Asks the decoder first, since one recv may bring several frames, such as the
            // admission together with an answer. Going back to the socket while a whole frame is
            // buffered could block for good.
            if (decoder_.next(frame) == FrameDecoder::Status::frame) return frame;
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            // Zero means that the peer closed and a negative value that recv failed; both end the
            // reading.
            if (n <= 0) return std::nullopt;
            decoder_.append(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    FrameDecoder decoder_;
};

TEST(XpcConnection, BadInputIsLoggedAndOnlyLostFramingEndsTheConnection) {
    test::XpcScope scope;
    auto listener = XPCListener::initWithName(kService, echoServer());
    ASSERT_TRUE(listener->resume());
    // The listener's socket is the service name plus ".sock" in the runtime folder, here
    // com.test.service.sock.
    RawClient raw(scope.runtimeFolder() / (kService + ".sock"));
    ASSERT_TRUE(raw.connected());

    // The stray reply and the unknown message leave nothing but log lines. The first answer read
    // back therefore belongs to call 1, and the connection must still serve call 2 afterwards.
    raw.frame(wire::Frame::REPLY, 99, "", "nobody asked");
    raw.frame(wire::Frame::MESSAGE, 0, "unknown:", "");
    raw.frame(wire::Frame::CALL, 1, "unknown:", "");
    auto answer = raw.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id(), 1u);
    EXPECT_EQ(answer->error(), "Unknown selector 'unknown:'");
    raw.frame(wire::Frame::CALL, 2, test::kEcho, "still served");
    answer = raw.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->payload(), "echo still served");
    EXPECT_EQ(scope.log().count("Reply to unknown call 99"), 1u);
    // One line comes from the message and one from call 1. Both went ahead of call 2 on the same
    // stream, so its answer shows that they have been dealt with and no wait is needed.
    EXPECT_EQ(scope.log().count("Unknown selector 'unknown:'"), 2u);

    // Read as a little-endian length, these bytes are 0x7fffffff or 2147483647, far above the
    // limit. Without a usable length the start of the next frame cannot be found, so the server
    // closes the connection.
    raw.write(std::string("\xff\xff\xff\x7f", 4));
    EXPECT_FALSE(raw.read().has_value());
    scope.log().waitFor("exceeds the limit");

    {
        RawClient truncated(scope.runtimeFolder() / (kService + ".sock"));
        // On Linux, closing a Unix socket that holds unread data gives the peer a connection reset
        // instead of a plain end of stream, which is why the admission is consumed first.
        ASSERT_TRUE(truncated.admitted());
        // Announces 16 body bytes but sends 3. Leaving the block then runs the destructor, which
        // closes the socket in the middle of the frame.
        truncated.write(std::string("\x10\x00\x00\x00", 4) + "abc");
    }
    scope.log().waitFor("ended inside a frame");
}

}  // namespace
}  // namespace tessiva::xpc
