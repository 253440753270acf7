#pragma once

#include <httplib.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessiva::app::backend_testing {

// The answer that proves a request key: MD5(secret + key) in lower-case hex.
inline std::string requestKeyDigest(const std::string& secret, const std::string& key) {
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string text = secret + key;
    EVP_Digest(text.data(), text.size(), bytes, &length, EVP_md5(), nullptr);
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

// A loopback backend that parses the multipart body back and proves the request key
// with the digest it is told to echo, answering with the status it is given.
class FeedbackServer {
public:
    explicit FeedbackServer(std::string secret) : secret_(std::move(secret)) {
        server_.Post("/api/2.0/feedback.html", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            contentType = req.get_header_value("Content-Type");
            requestKey = req.get_header_value("X-Request-Key");
            userAgent = req.get_header_value("User-Agent");
            for (const auto& [name, file] : req.files) parts.emplace_back(name, file);
            res.status = status;
            res.set_header("X-Request-Key",
                           echoWrongDigest ? std::string(32, '0') : requestKeyDigest(secret_, requestKey));
            res.set_content(status == 200 ? "ok" : "server trouble", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FeedbackServer() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::mutex mutex_;
    std::string contentType, requestKey, userAgent;
    std::vector<std::pair<std::string, httplib::MultipartFormData>> parts;
    std::atomic<bool> echoWrongDigest{false};
    std::atomic<int> status{200};

private:
    std::string secret_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tessiva::app::backend_testing
