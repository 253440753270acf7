#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/support/crash/CrashReportUtilities.h"

namespace tessiva::testing {

// A loopback crash-report service that keeps the bodies and keys it receives.
class LoopbackCrashService {
public:
    LoopbackCrashService() {
        server_.Post("/store", [this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            keys.push_back(req.get_header_value("X-Crash-Key"));
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackCrashService() {
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/store"; }
    app::CrashServiceSettings settings() const { return {url(), "secret-key"}; }
    size_t count() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

    std::mutex mutex;
    std::vector<std::string> bodies, keys;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessiva::testing
