/*
 * Runs an httplib server on its own thread and relays GET requests to the origin named in the
 * request target. The constructor binds a port, starts the thread and returns only once the server
 * is running, so the port is known before a caller can ask for the URL. The handler takes the
 * target apart with libcurl's URL functions, asks the origin through a fresh client and copies the
 * result back. The count is atomic because server threads raise it while the test reads it.
 */
#pragma once

#include <curl/curl.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace tessiva::testing {

// A plain HTTP proxy on 127.0.0.1: takes each GET in absolute form and asks the server it
// names, passing the answer back as it is (redirects included, not followed).
class ForwardingProxy {
public:
    ForwardingProxy() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { forward(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~ForwardingProxy() {
        server_.stop();
        thread_.join();
    }
    ForwardingProxy(const ForwardingProxy&) = delete;
    ForwardingProxy& operator=(const ForwardingProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int forwarded() const { return forwarded_; }

private:
    // libcurl hands over a string that must be released with curl_free, so it is copied first. A
    // piece the URL lacks, such as its query, comes back empty.
    static std::string part(CURLU* parsed, CURLUPart which) {
        char* text = nullptr;
        if (curl_url_get(parsed, which, &text, 0) != CURLUE_OK || !text) return {};
        std::string value(text);
        curl_free(text);
        return value;
    }

    void forward(const httplib::Request& req, httplib::Response& res) {
        const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
        if (curl_url_set(parsed.get(), CURLUPART_URL, req.target.c_str(), 0) != CURLUE_OK) {
            res.status = 400;
            return;
        }
        // Counted before the origin is asked: a request that ends in 502 counts, one refused with
        // 400 does not.
        ++forwarded_;
        httplib::Client origin(part(parsed.get(), CURLUPART_SCHEME) + "://" + part(parsed.get(), CURLUPART_HOST) + ":" +
                               part(parsed.get(), CURLUPART_PORT));
        std::string path = part(parsed.get(), CURLUPART_PATH);
        // libcurl gives the query without its question mark: "/a" and "x=1" are joined to
        // "/a?x=1".
        if (const std::string query = part(parsed.get(), CURLUPART_QUERY); !query.empty()) path += "?" + query;
        const auto answer = origin.Get(path);
        if (!answer) {
            res.status = 502;
            return;
        }
        res.status = answer->status;
        if (answer->has_header("Location")) res.set_header("Location", answer->get_header_value("Location"));
        res.set_content(answer->body, "text/plain");
    }

    httplib::Server server_;
    int port_ = 0;
    std::atomic<int> forwarded_{0};
    std::thread thread_;
};

}  // namespace tessiva::testing
