#pragma once

// An HTTP server of a test's or a benchmark's on a loopback port of its own, serving
// from a thread of its own until it goes.
#include <httplib.h>

#include <functional>
#include <thread>

namespace tessiva::testing {

class LoopbackServer {
public:
    // `routes` sets up what it serves, before it listens.
    explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
        routes(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessiva::testing
