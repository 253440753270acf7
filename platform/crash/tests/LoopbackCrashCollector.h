/*
 * Runs an HTTP server on its own thread for the life of the object, recording requests under a
 * mutex that readers share.
 */
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessiva::testing {

// A loopback crash-report service on `path` that answers `status` and keeps the bodies
// and keys it receives.
class LoopbackCrashCollector {
public:
    explicit LoopbackCrashCollector(std::string path, int status = 200) : path_(std::move(path)) {
        server_.Post(path_, [this, status](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            bodies.push_back(req.body);
            keys.push_back(req.get_header_value("X-Crash-Key"));
            res.status = status;
        });
        // The system picks a free port, so collectors can run side by side. Binding before the
        // thread starts fixes the port that url() reports.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackCrashCollector() {
        // Stopping ends the listen call; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + path_; }
    size_t count() {
        std::lock_guard lock(mutex);
        return bodies.size();
    }

    // Hold this while reading the vectors; keys[i] belongs to bodies[i].
    std::mutex mutex;
    std::vector<std::string> bodies, keys;

private:
    std::string path_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessiva::testing
