#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessiva {

struct URLRequest {
    std::string url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers{};
    std::string body{};
    // Time allowed for one attempt.
    std::chrono::milliseconds timeout{60000};
    // For downloads of any size: when set, the attempt has no limit on its whole length
    // and ends only after this long without a byte arriving (`timeout` is not used).
    std::optional<std::chrono::milliseconds> idleTimeout{};
    // When set, the request (a GET) and each of its redirects reaches only an address it
    // allows: checked as the socket opens, or through a proxy of the environment by the
    // target's own address before the request is sent. Another fails the attempt with
    // `cannotConnectToHost`.
    std::function<bool(const sockaddr&)> mayConnectTo{};
};

struct URLResponse {
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A transport failure, in the error codes the retry policy speaks.
struct URLError {
    enum class Domain { url, posix };
    Domain domain = Domain::url;
    int code = 0;
    std::string description;

    static constexpr int cancelled = -999;
    static constexpr int unknown = -1;
    static constexpr int badURL = -1000;
    static constexpr int timedOut = -1001;
    static constexpr int unsupportedURL = -1002;
    static constexpr int cannotFindHost = -1003;
    static constexpr int cannotConnectToHost = -1004;
    static constexpr int networkConnectionLost = -1005;
    static constexpr int dnsLookupFailed = -1006;
    static constexpr int httpTooManyRedirects = -1007;
    static constexpr int secureConnectionFailed = -1200;

    // Transient network failures worth an immediate new attempt.
    bool isRetryable() const;
};

// An HTTP client session over libcurl. Attempts and completion handlers run one at a
// time on the session's own thread, in submission order.
class URLSession {
public:
    using Completion =
        std::function<void(std::optional<std::string> data, std::optional<URLResponse>, std::optional<URLError>)>;

    static constexpr unsigned maxAttemptsCount = 3;

    URLSession();
    // Finishes the requests already sent, then stops its thread.
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // Sends `request`, and sends it again at once after a retryable failure while the
    // attempts made stay within `maxRetries`. `completion` runs once, with the last
    // attempt's outcome (an HTTP error status is not a failure).
    void sendRequest(URLRequest request, unsigned maxRetries, Completion completion);

    // One attempt, on the calling thread.
    static void perform(const URLRequest& request, std::optional<std::string>& data,
                        std::optional<URLResponse>& response, std::optional<URLError>& error);

    // One attempt whose body goes to `sink` as it arrives, so a large body is never held
    // in memory. A sink that returns false ends the transfer with a `cancelled` error.
    using BodySink = std::function<bool(std::string_view bytes)>;
    static void stream(const URLRequest& request, const BodySink& sink, std::optional<URLResponse>& response,
                       std::optional<URLError>& error);

private:
    void worker();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tessiva
