/*
 * Runs the network manager against a real HTTP server on the loopback address and checks what
 * callers see and how often the server is asked. The routes differ in their caching headers, and
 * the hit counter tells a cached answer from a fetched one. The fixture gives each test its own
 * server and cache folder, so counts start at zero and no entry leaks from one test into another.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/core/network/NetworkManager.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

// A loopback server that counts the requests of each route.
class Server {
public:
    Server() {
        server_.Get("/hello", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.status = 201;
            res.set_header("X-Probe", "yes");
            res.set_content("hello body", "text/plain");
        });
        server_.Get("/fresh", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            res.set_header("Cache-Control", "max-age=600");
            // The hit number goes into the body, so a repeated "fresh 1" can only be a cached
            // answer.
            res.set_content("fresh " + std::to_string(hits_.load()), "text/plain");
        });
        server_.Get("/tagged", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            // The ETag value includes its quotes, so the cache must send it back exactly as
            // received to get the 304.
            if (req.get_header_value("If-None-Match") == "\"v1\"") {
                res.status = 304;
                return;
            }
            res.set_header("ETag", "\"v1\"");
            res.set_content("tagged body", "text/plain");
        });
        server_.Get("/secret", [this](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            // Carries max-age as well, to show that "no-store" wins over a header that would
            // otherwise make the answer storable.
            res.set_header("Cache-Control", "no-store, max-age=600");
            res.set_content("secret " + std::to_string(hits_.load()), "text/plain");
        });
        // Binding happens before the thread starts, so the port is known at once. The constructor
        // then waits until the server runs, so a test cannot send a request too early.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~Server() {
        // Stop must come before join, because the thread stays inside listen_after_bind until the
        // server is stopped.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int hits() const { return hits_.load(); }

private:
    httplib::Server server_;
    // Atomic because the handlers run on the server's threads while the test reads the count on
    // its own.
    std::atomic<int> hits_{0};
    int port_ = 0;
    std::thread thread_;
};

// The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname then
// reads which it was. With the socket closed again, a connection to that port is refused.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs one request to its end and blocks the test meanwhile. A transport error comes out as the
// exception the task threw.
NetworkResponse get(NetworkManager& manager, const std::string& url,
                    RequestCachePolicy policy = RequestCachePolicy::useProtocolCachePolicy) {
    NetworkRequest request{URLRequest{url}, policy};
    request.request.timeout = std::chrono::seconds(20);
    return runtime::blockOn(runtime::poolExecutor(), manager.data(std::move(request)));
}

class NetworkManagerTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    NetworkConfiguration configuration() const {
        NetworkConfiguration c;
        c.cacheDirectory = dir.path() / "NetworkingCache";
        return c;
    }
    Server server;
};

TEST_F(NetworkManagerTest, ReturnsStatusBodyAndHeaders) {
    NetworkManagerImpl manager(configuration());
    const auto response = get(manager, server.url("/hello"));
    EXPECT_EQ(response.statusCode, 201);
    EXPECT_EQ(response.body, "hello body");
    ASSERT_TRUE(response.headers.count("X-Probe"));
    EXPECT_EQ(response.headers.at("X-Probe"), "yes");
}

TEST_F(NetworkManagerTest, TransportErrorIsLoggedAndRethrown) {
    testing::ScopedLogCapture capture;
    NetworkManagerImpl manager(configuration());
    // A port nobody listens on: bind one and close it again.
    const int port = closedPort();
    try {
        get(manager, "http://127.0.0.1:" + std::to_string(port) + "/");
        FAIL() << "no error";
    } catch (const NetworkError& error) {
        // The type and code must survive the logging step, which rethrows the same exception, and
        // the trip from the pool thread to the caller.
        EXPECT_EQ(error.urlError().code, URLError::cannotConnectToHost);
    }
    EXPECT_TRUE(capture.contains("Network request failed: "));
}

TEST_F(NetworkManagerTest, FreshAnswerComesFromTheCacheUntilThePolicyIgnoresIt) {
    NetworkManagerImpl manager(configuration());
    EXPECT_EQ(get(manager, server.url("/fresh")).body, "fresh 1");
    EXPECT_EQ(get(manager, server.url("/fresh")).body, "fresh 1");
    EXPECT_EQ(server.hits(), 1);
    // A second manager with the same folder reads the disk copy.
    NetworkManagerImpl other(configuration());
    // The memory queue of this manager starts empty, so "fresh 1" without a new hit proves that
    // the file was written and read back.
    EXPECT_EQ(get(other, server.url("/fresh")).body, "fresh 1");
    EXPECT_EQ(server.hits(), 1);
    // The entry is still fresh, but this policy skips the lookup, so the server counts its second
    // hit.
    EXPECT_EQ(get(manager, server.url("/fresh"), RequestCachePolicy::reloadIgnoringLocalCacheData).body, "fresh 2");
}

TEST_F(NetworkManagerTest, TaggedAnswerIsRevalidated) {
    NetworkManagerImpl manager(configuration());
    EXPECT_EQ(get(manager, server.url("/tagged")).body, "tagged body");
    // No max-age was sent, so the entry is never fresh and the server is asked again. It answers
    // 304 without a body, yet the caller sees the stored 200 and text.
    const auto second = get(manager, server.url("/tagged"));
    EXPECT_EQ(server.hits(), 2);
    EXPECT_EQ(second.statusCode, 200);
    EXPECT_EQ(second.body, "tagged body");
}

TEST_F(NetworkManagerTest, NoStoreIsNeverCached) {
    NetworkManagerImpl manager(configuration());
    EXPECT_EQ(get(manager, server.url("/secret")).body, "secret 1");
    EXPECT_EQ(get(manager, server.url("/secret")).body, "secret 2");
    // Passes if the folder is absent or empty. The cache creates it only when it stores something.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "NetworkingCache") &&
                 !std::filesystem::is_empty(dir.path() / "NetworkingCache"));
}

TEST(NetworkConfigurationTest, CacheFolderIsInTheTemporaryFolder) {
    const auto configuration = NetworkConfiguration::standard();
    EXPECT_EQ(configuration.cacheDirectory, std::filesystem::temp_directory_path() / "NetworkingCache");
    EXPECT_EQ(configuration.memoryCapacity, 16384u);
    EXPECT_EQ(configuration.diskCapacity, 10000000u);
}

}  // namespace
}  // namespace tessiva::app
