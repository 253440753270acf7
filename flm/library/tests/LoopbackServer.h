/*
 * Answers HTTP requests from a map of documents that the test's thread may change while the server
 * runs. Construction binds the port and starts a listening thread, and `serve` then handles each
 * GET: it counts the hit, looks the path up and picks the kind of answer from the stored entry.
 * One mutex guards the documents, the hit counts and the stop flag, and two condition variables
 * announce hits and the stop.
 */
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tessiva::flm::library::testing {

// A real HTTP server on 127.0.0.1 (or another address of this machine's, on a port of its
// own or the one given) serving documents the test sets. A path can be made to answer with
// a status, or to hang until the server stops (for timeouts).
class LoopbackServer {
public:
    explicit LoopbackServer(std::string address = "127.0.0.1", int port = 0) : address_(std::move(address)) {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        port_ = port == 0 ? server_.bind_to_any_port(address_) : (server_.bind_to_port(address_, port) ? port : -1);
        if (port_ < 0) throw std::runtime_error("cannot listen on " + address_ + ":" + std::to_string(port));
        // Listening blocks, so it has a thread of its own. Waiting until it runs means that a test
        // can fetch at once and that `stop()` in the destructor meets a running server.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        {
            std::lock_guard lock(mutex_);
            // Set under the mutex, so a hung handler cannot miss the wake-up between testing the
            // flag and going to sleep. Hung handlers must be let go before the join, which would
            // otherwise wait for them forever.
            stopping_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://" + address_ + ":" + std::to_string(port_) + path;
    }

    void set(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        docs_[path] = {std::move(body), status, false, 0};
    }
    // Declares `declared` bytes but sends only `body`, then drops the connection.
    void truncate(const std::string& path, std::string body, size_t declared) {
        std::lock_guard lock(mutex_);
        // `declared` must exceed the body's size to cut it short: "abc" with 10 promises ten bytes
        // and delivers three. With 0 the entry is served as an ordinary document.
        docs_[path] = {std::move(body), 200, false, declared};
    }
    void redirect(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        // For status 302 the body field holds the target address, which `serve` passes on as the
        // redirect.
        docs_[path] = {target, 302, false, 0};
    }
    void hang(const std::string& path) {
        std::lock_guard lock(mutex_);
        docs_[path] = {"", 200, true, 0};
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    // Returns once `path` has been asked for at least once.
    void waitForHit(const std::string& path) {
        std::unique_lock lock(mutex_);
        // A hit made before the call satisfies the predicate at once. There is no time limit, so a
        // path nobody asks for blocks the test.
        hit_.wait(lock, [&] { return hits_[path] > 0; });
    }

private:
    struct Doc {
        std::string body;
        int status = 200;
        bool hang = false;
        size_t declared = 0;
    };

    void serve(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        // Counted before the lookup, so paths answered with 404 and paths that hang count too.
        ++hits_[req.path];
        hit_.notify_all();
        auto it = docs_.find(req.path);
        if (it == docs_.end()) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        if (it->second.hang) {
            // The wait gives up the mutex, so other requests and the test's own calls go on
            // meanwhile.
            released_.wait(lock, [this] { return stopping_; });
            return;
        }
        res.status = it->second.status;
        if (it->second.status == 302) {
            res.set_redirect(it->second.body);
            return;
        }
        if (it->second.declared > 0) {
            // The provider runs after this method has returned and released the mutex, so it
            // shares a copy of the body instead of pointing into the map.
            auto body = std::make_shared<std::string>(it->second.body);
            res.set_content_provider(it->second.declared, "text/plain",
                                     [body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < body->size()) sink.write(body->data() + offset, body->size() - offset);
                                         return false;
                                     });
            return;
        }
        res.set_content(it->second.body, "text/plain");
    }

    httplib::Server server_;
    std::string address_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable hit_;
    bool stopping_ = false;
    std::map<std::string, Doc> docs_;
    std::map<std::string, int> hits_;
};

}  // namespace tessiva::flm::library::testing
