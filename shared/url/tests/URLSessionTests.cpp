/*
 * Runs the session against real loopback servers to pin down which outcomes count as failures, how
 * many attempts follow one and how the idle limit differs from the limit on a whole attempt.
 * Requests go through a helper that turns the completion handler into a blocking call. Attempts
 * are counted twice where possible, in the captured log and by the server's own hits. A server
 * that holds a request open has to be released before it is stopped, or its thread could not be
 * joined.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "shared/url/URLSession.h"
#include "testsupport/CapturingLogHandler.h"

namespace tessiva {
namespace {

using namespace std::chrono_literals;

// A loopback server whose single route answers, drops the connection or stalls.
class LoopbackServer {
public:
    enum class Mode { answer, drop, stall };

    explicit LoopbackServer(Mode mode) {
        server_.Get("/", [this, mode](const httplib::Request&, httplib::Response& res) {
            ++hits_;
            if (mode == Mode::answer) {
                res.status = 404;
                res.set_content("missing", "text/plain");
            } else if (mode == Mode::drop) {
                // Promises a body and closes the connection without it.
                res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
            } else {
                std::unique_lock lock(mutex_);
                // Waiting gives up the lock, so the handler of a retried request can enter and
                // stall beside the first one.
                release_.wait(lock, [this] { return released_; });
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~LoopbackServer() {
        {
            // The stalled handlers must be let go before the server stops, because the join below
            // waits for them to return. Setting the flag under the mutex keeps a handler from
            // missing the wake-up between its test and its wait.
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        release_.notify_all();
        server_.stop();
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int hits() const { return hits_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> hits_{0};
    std::mutex mutex_;
    std::condition_variable release_;
    bool released_ = false;
};

struct Outcome {
    std::optional<std::string> data;
    std::optional<URLResponse> response;
    std::optional<URLError> error;
};

// Blocks until the completion has run on the session's thread, so it must not be called from that
// thread. The promise can be captured by reference because this frame outlives the wait, and it
// relies on the completion running just once: a second `set_value` would throw.
Outcome send(URLSession& session, URLRequest request, unsigned maxRetries) {
    std::promise<Outcome> done;
    session.sendRequest(std::move(request), maxRetries,
                        [&](std::optional<std::string> data, std::optional<URLResponse> response,
                            std::optional<URLError> error) { done.set_value({data, response, error}); });
    return done.get_future().get();
}

// Counts the messages that contain the fragment, not its occurrences: each message adds 0 or 1.
int countOf(const testing::ScopedLogCapture& capture, const std::string& fragment) {
    int count = 0;
    for (const auto& text : capture.texts()) count += text.find(fragment) != std::string::npos;
    return count;
}

TEST(URLSession, HttpErrorStatusIsNotAFailure) {
    LoopbackServer server(LoopbackServer::Mode::answer);
    URLSession session;
    const auto outcome = send(session, {.url = server.url()}, 3);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.response->statusCode, 404);
    EXPECT_EQ(outcome.data, "missing");
    // Three attempts were allowed, yet the 404 is delivered after the first.
    EXPECT_EQ(server.hits(), 1);
}

struct RetryCase {
    const char* name;
    LoopbackServer::Mode mode;
    // The server is gone before the request is sent, so `mode` then has no effect on the answer.
    bool refuse;
    // Bounds all attempts, not just the extra ones: 3 gives three attempts, and 0 still gives one,
    // the same as 1.
    unsigned maxRetries;
    int code;
    int attempts;
};

class Retries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(Retries, TransientFailuresAreRetriedUpToTheBound) {
    const auto& c = GetParam();
    auto server = std::make_unique<LoopbackServer>(c.mode);
    const std::string url = server->url();
    if (c.refuse) server.reset();  // nothing listens on the port any more
    testing::ScopedLogCapture capture(LogLevel::verbose);
    URLSession session;
    // The stalled case must run into its limit, so it is short. The others get ample time so that
    // their own failure comes first.
    const auto timeout = c.mode == LoopbackServer::Mode::stall ? 100ms : 10000ms;
    const auto outcome = send(session, {.url = url, .timeout = timeout}, c.maxRetries);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, c.code) << outcome.error->description;
    // With three attempts the log holds three failures, two new attempts, one exceeded limit and
    // the counts 1, 2 and 3. It is read as soon as the completion has run, so these messages must
    // be written before that.
    EXPECT_EQ(countOf(capture, "Request failed with error: "), c.attempts);
    EXPECT_EQ(countOf(capture, "New attemp to send request"), c.attempts - 1);
    EXPECT_EQ(countOf(capture, "Request - exceeded limit"), 1);
    for (int i = 1; i <= c.attempts; ++i) {
        // "count: 1" would also be found in "count: 10", so the cases must stay below ten
        // attempts.
        EXPECT_EQ(countOf(capture, "Request retries count: " + std::to_string(i)), 1);
    }
    // A refused case has no server left to ask, and the log is its only count.
    if (server) {
        EXPECT_EQ(server->hits(), c.attempts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Retries,
    ::testing::Values(RetryCase{"refused", LoopbackServer::Mode::answer, true, 3, URLError::cannotConnectToHost, 3},
                      RetryCase{"dropped", LoopbackServer::Mode::drop, false, 3, URLError::networkConnectionLost, 3},
                      RetryCase{"stalled", LoopbackServer::Mode::stall, false, 2, URLError::timedOut, 2},
                      RetryCase{"boundZero", LoopbackServer::Mode::drop, false, 0, URLError::networkConnectionLost, 1},
                      RetryCase{"boundOne", LoopbackServer::Mode::drop, false, 1, URLError::networkConnectionLost, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(URLSession, OtherFailuresEndAfterOneAttempt) {
    testing::ScopedLogCapture capture(LogLevel::verbose);
    URLSession session;
    const auto outcome = send(session, {.url = "ftp://127.0.0.1/"}, 3);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, URLError::unsupportedURL);
    EXPECT_EQ(countOf(capture, "Request failed with error: "), 1);
    // The retry count is not logged at all for a failure that is not retryable, even with attempts
    // to spare.
    EXPECT_EQ(countOf(capture, "Request retries count"), 0);
}

// A download with an idle limit: a slow body that keeps coming finishes however long it
// takes as a whole; one that stops coming ends as timed out.
TEST(URLSession, AnIdleLimitLetsASlowDownloadFinishAndEndsASilentOne) {
    struct Case {
        const char* name;
        bool stopsAfterFirstChunk;
    };
    for (const Case c : {Case{"slow", false}, Case{"silent", true}}) {
        SCOPED_TRACE(c.name);
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
        httplib::Server server;
        // Twelve chunks 200 ms apart: more than twice the whole-attempt limit below.
        server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
                // Each chunk is one byte, so the offset is also the number of chunks already sent.
                if (offset >= 12) {
                    sink.done();
                    return true;
                }
                // The first byte goes out at once, which leaves eleven pauses of 200 ms: about 2.2
                // s in all against a limit of 1 s, with each gap well inside the idle limit.
                if (offset > 0) {
                    std::unique_lock lock(mutex);
                    const auto pause = c.stopsAfterFirstChunk ? std::chrono::hours(1) : std::chrono::milliseconds(200);
                    // True means the test is over and the transfer is given up. When the pause
                    // simply runs out, the result is false and the next byte is written.
                    if (released.wait_for(lock, pause, [&] { return done; })) return false;
                }
                return sink.write("x", 1);
            });
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread serving([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::yield();

        URLRequest request{.url = "http://127.0.0.1:" + std::to_string(port) + "/"};
        // Shorter than the slow download on purpose: it would end that transfer if it still
        // applied beside `idleTimeout`.
        request.timeout = 1s;
        request.idleTimeout = 1s;
        std::string body;
        std::optional<URLResponse> response;
        std::optional<URLError> error;
        // Runs on this thread, so `body` needs no lock although the server works on others.
        URLSession::stream(
            request,
            [&](std::string_view bytes) {
                body.append(bytes);
                return true;
            },
            response, error);
        if (c.stopsAfterFirstChunk) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code, URLError::timedOut);
        } else {
            EXPECT_FALSE(error) << error->description;
            EXPECT_EQ(body, std::string(12, 'x'));
        }
        {
            std::lock_guard lock(mutex);
            // Without this the silent handler would sit out its hour and hold up the join.
            done = true;
        }
        released.notify_all();
        server.stop();
        serving.join();
    }
}

TEST(URLError, RetryableCodes) {
    for (int code : {URLError::timedOut, URLError::networkConnectionLost, URLError::cannotConnectToHost,
                     URLError::cannotFindHost, URLError::dnsLookupFailed}) {
        EXPECT_TRUE((URLError{URLError::Domain::url, code, ""}.isRetryable())) << code;
    }
    EXPECT_TRUE((URLError{URLError::Domain::posix, EPROTOTYPE, ""}.isRetryable()));
    EXPECT_FALSE((URLError{URLError::Domain::url, URLError::cancelled, ""}.isRetryable()));
    // The domain counts as well as the code: the number that is retryable as a URL error is not
    // retryable as a POSIX one.
    EXPECT_FALSE((URLError{URLError::Domain::posix, URLError::timedOut, ""}.isRetryable()));
}

}  // namespace
}  // namespace tessiva
