/*
 * Tests a backend request from its key to the bytes received, and the lookup of service locations.
 * The first tests examine request objects without a network. The feedback tests build a multipart
 * request, post it over loopback through send, and compare what the server parsed with what went
 * in. The endpoint tests write configuration files to a temporary directory and count captured log
 * lines to show that a location is resolved once.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <atomic>
#include <regex>
#include <thread>

#include "app/core/backend/BackendResponse.h"
#include "app/core/backend/FeedbackRequest.h"
#include "app/core/backend/ServiceEndpoints.h"
#include "app/core/backend/tests/FeedbackServer.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

const std::string kSecret = "0123456789abcdef0123456789ABCDEF";

std::string digest(const std::string& key) { return backend_testing::requestKeyDigest(kSecret, key); }

std::string upper(std::string text) {
    // toupper is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct KeyCase {
    const char* what;
    // A function and not a plain map, because the digest depends on a request key that exists only
    // once the test runs.
    std::function<std::map<std::string, std::string>(const std::string& digest)> headers;
    bool accepted;
};

TEST(RequestKeyCheckTest, EchoedDigestTable) {
    const std::vector<KeyCase> cases{
        {"lower-case header name", [](auto d) { return std::map<std::string, std::string>{{"x-request-key", d}}; },
         true},
        {"empty X-Request-Key, digest in Pragma",
         [](auto d) { return std::map<std::string, std::string>{{"X-Request-Key", ""}, {"Pragma", d}}; }, true},
        {"digest inside Set-Cookie",
         [](auto d) { return std::map<std::string, std::string>{{"Set-Cookie", "a=1; k=" + d + "; Path=/"}}; },
         true},
        {"upper-case digest", [](auto d) { return std::map<std::string, std::string>{{"X-Request-Key", upper(d)}}; },
         false},
        {"wrong X-Request-Key beats Pragma",
         [](auto d) { return std::map<std::string, std::string>{{"X-Request-Key", "nope"}, {"PRAGMA", d}}; }, false},
        {"no header at all", [](auto) { return std::map<std::string, std::string>{}; }, false},
    };
    const auto request = BackendRequest::withFreshKey();
    for (const auto& c : cases) {
        // One request serves all rows, so the row's text is added to tell which one failed.
        EXPECT_EQ(request.verifyRequestKey(c.headers(digest(request.requestKey)), kSecret), c.accepted) << c.what;
    }
}

// Both requests have the same URL and method, so a key derived from these alone would fail the
// comparison.
TEST(BackendRequestTest, FreshKeysAreUpperCaseHexAndUnique) {
    const auto a = BackendRequest::make("http://127.0.0.1/x", HTTPMethod::get);
    const auto b = BackendRequest::make("http://127.0.0.1/x", HTTPMethod::get);
    EXPECT_TRUE(std::regex_match(a.requestKey, std::regex("^[0-9A-F]{32}$"))) << a.requestKey;
    EXPECT_NE(a.requestKey, b.requestKey);
}

TEST(BackendRequestTest, DefaultsToSixtySecondsAndReplacesTheCallersUserAgent) {
    // The user agent is set through a static call and not per request, so a test that expects a
    // certain one configures it first.
    BackendConfiguration::configure("Tessiva/3.0 (test)");
    const auto request = BackendRequest::make("http://127.0.0.1/x", HTTPMethod::post, std::nullopt,
                                              std::vector<HTTPHeader>{{"User-Agent", "mine"}, {"Accept", "*/*"}});
    EXPECT_EQ(request.request.timeoutInterval, 60);
    const auto built = request.urlRequest();
    EXPECT_EQ(built.request.timeout, std::chrono::seconds(60));
    EXPECT_EQ(built.request.method, "POST");
    // Comparing whole vectors checks order and count too: the caller's User-Agent is replaced in
    // its place, and the request key comes last.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"User-Agent", "Tessiva/3.0 (test)"}, {"Accept", "*/*"}, {"X-Request-Key", request.requestKey}};
    EXPECT_EQ(built.request.headers, expected);

    // A Request built directly bypasses make, so the 7 in its last field must arrive as the
    // timeout instead of the default 60.
    const Request plain{"http://127.0.0.1/x", HTTPMethod::get, std::nullopt, std::nullopt, std::nullopt, false, 7};
    EXPECT_EQ(plain.urlRequest().request.timeout, std::chrono::seconds(7));
    EXPECT_EQ(plain.urlRequest().cachePolicy, RequestCachePolicy::reloadIgnoringLocalCacheData);
}

TEST(BackendRequestTest, ParametersComeBeforeTheUrlsOwnQueryAndAreEscaped) {
    Request request{"https://b.example/api?own=1#top", HTTPMethod::get,
                    std::map<std::string, std::string>{{"q", "a b&c"}}};
    // The parameters go in right after the '?', the URL's own query follows, and the fragment
    // stays at the end. The '&' inside the value has to become %26, or "c" would read as another
    // parameter.
    EXPECT_EQ(request.resolvedURL(), "https://b.example/api?q=a%20b%26c&own=1#top");
    // Without parameters the URL must come back unchanged.
    request.parameters.reset();
    EXPECT_EQ(request.resolvedURL(), "https://b.example/api?own=1#top");
}

TEST(BackendRequestTest, UserAgentHasTheMacFormWithTheSystemsNumbers) {
    EXPECT_EQ(userAgentFor("12.5.0"), "Tessiva/3.0 (Macintosh; Intel Mac OS X 12_5_0)");
}

// Binds the file's secret, so the digest the server echoes is the one check expects when given
// kSecret.
class FeedbackServer : public backend_testing::FeedbackServer {
public:
    FeedbackServer() : backend_testing::FeedbackServer(kSecret) {}
};

// Posts a built request with a real client and turns the answer into a Response. The request needs
// a body and the server must be running, since both the body and the result are dereferenced
// without a test.
Response send(const BackendRequest& request) {
    httplib::Client client(request.request.url.substr(0, request.request.url.find('/', 8)));
    httplib::Headers headers;
    std::string contentType;
    for (const auto& [name, value] : request.urlRequest().request.headers) {
        // Post takes the content type as an argument of its own, so it is kept out of the other
        // headers.
        if (name == "Content-Type") {
            contentType = value;
        } else {
            headers.emplace(name, value);
        }
    }
    const auto path = request.request.url.substr(request.request.url.find('/', 8));
    auto result = client.Post(path, headers, *request.request.body, contentType);
    Response response{result->status, result->body, {}};
    for (const auto& [name, value] : result->headers) response.headers[name] = value;
    return response;
}

TEST(FeedbackRequestTest, TheServerParsesSixFieldsAndTheAppLogsParts) {
    FeedbackServer server;
    BackendConfiguration::configure("Tessiva/3.0 (test)");
    // The quotes and the line break in the description, and the "\r\n--x" in the first file,
    // resemble multipart syntax. They must come back as content and not split a part.
    const FeedbackForm form{"APPID", "3.0", "me@example.org", "en", "Bug", "It \"broke\"\r\nbadly"};
    const std::vector<RequestFileEntity> files{{"state.txt", "text/plain", "state\r\n--x"},
                                               {"tessiva_logs_20240305070809.zip", "application/zip",
                                                std::string("PK\x03\x04\0\xff", 6)}};
    const auto request = feedbackRequest(server.base(), form, files);
    EXPECT_EQ(request.request.url, server.base() + "/api/2.0/feedback.html");
    const auto answer = send(request);
    // No exception means that both the status and the echoed digest were accepted.
    EXPECT_NO_THROW(answer.check(&request, "Send feedback", kSecret));

    // The handler fills these fields on the server's thread under this mutex, so reading them
    // takes the same lock.
    std::lock_guard lock(server.mutex_);
    const std::string prefix = "multipart/form-data; boundary=";
    // A fatal assertion, because cutting the boundary out below makes sense only after this
    // prefix.
    ASSERT_EQ(server.contentType.rfind(prefix, 0), 0u);
    const std::string boundary = server.contentType.substr(prefix.size());
    EXPECT_EQ(boundary.size(), 36u);
    EXPECT_NE(boundary, request.requestKey);
    EXPECT_EQ(server.requestKey, request.requestKey);
    EXPECT_EQ(server.userAgent, "Tessiva/3.0 (test)");
    // The parsing server keeps no raw body: check the bytes that were sent.
    const std::string& body = *request.request.body;
    // The first delimiter is preceded by a line break, and the last one is marked by two more
    // hyphens after the boundary.
    EXPECT_EQ(body.rfind("\r\n--" + boundary + "\r\n", 0), 0u);
    const std::string closing = "\r\n--" + boundary + "--\r\n";
    // Guards the subtraction below: with a shorter body the unsigned difference would wrap around
    // and substr would throw.
    ASSERT_GT(body.size(), closing.size());
    EXPECT_EQ(body.substr(body.size() - closing.size()), closing);

    std::map<std::string, std::string> fields;
    std::vector<httplib::MultipartFormData> logs;
    // Several parts share the name "app_logs", so they go into a vector; in the map a later one
    // would overwrite the earlier.
    for (const auto& [name, part] : server.parts) {
        if (name == "app_logs") {
            logs.push_back(part);
        } else {
            fields[name] = part.content;
        }
    }
    const std::map<std::string, std::string> expected{{"applicationId", "APPID"}, {"version", "3.0"},
                                                      {"email", "me@example.org"}, {"language", "en"},
                                                      {"subject", "Bug"}, {"description", "It \"broke\"\r\nbadly"}};
    EXPECT_EQ(fields, expected);
    ASSERT_EQ(logs.size(), 2u);
    // The descending sort makes the check independent of the order of arrival: "tessiva_logs_…"
    // comes before "state.txt".
    std::sort(logs.begin(), logs.end(), [](auto& a, auto& b) { return a.filename > b.filename; });
    EXPECT_EQ(logs[0].filename, "tessiva_logs_20240305070809.zip");
    EXPECT_EQ(logs[0].content_type, "application/zip");
    // The length is given because the bytes contain a NUL, where a plain literal would end after
    // four characters.
    EXPECT_EQ(logs[0].content, std::string("PK\x03\x04\0\xff", 6));
    EXPECT_EQ(logs[1].filename, "state.txt");
    EXPECT_EQ(logs[1].content_type, "text/plain");
}

TEST(FeedbackRequestTest, CheckFollowsTheEchoedDigest) {
    testing::ScopedLogCapture capture;
    FeedbackServer server;
    // The server still answers 200 but echoes 32 zeros, so the digest alone can cause the refusal.
    server.echoWrongDigest = true;
    const auto request = feedbackRequest(server.base(), FeedbackForm{}, {});
    const auto answer = send(request);
    try {
        answer.check(&request, "Send feedback", kSecret);
        // FAIL returns from the test without throwing, so the handler below does not see it.
        FAIL() << "a wrong digest must be refused";
    } catch (const BackendError& error) {
        EXPECT_EQ(error.kind(), BackendError::Kind::wrongXRequestKey);
    }
    EXPECT_TRUE(capture.contains("Error Send feedback: Wrong X-Request-Key from server"));
}

// GoogleTest makes a new fixture for each test, so every test starts with an empty directory of
// its own.
class EndpointsTest : public ::testing::Test {
protected:
    // Sets the mode explicitly, so that it does not depend on the umask of the test run.
    void writeDevConfig(const std::string& json) {
        dir.write("devConfig.json", json);
        ::chmod((dir / "devConfig.json").c_str(), 0600);
    }
    testing::TempDir dir;
};

TEST_F(EndpointsTest, DeveloperValuesWinOverDeploymentSettings) {
    dir.write("Endpoints.json",
              R"({"backendURL":"https://backend.example","reportsURL":"https://reports.example","telemetryURL":"https://t.example"})");
    // Covers three cases at once: a valid override for the backend, none for reports, and an
    // invalid one for telemetry, which falls back to the deployment file.
    writeDevConfig(R"({"backend_api_url":"http://127.0.0.1:9","telemetry_api_url":"not a url"})");
    testing::ScopedLogCapture capture;
    DeveloperConfig config(dir / "devConfig.json", ::geteuid());
    ServiceEndpoints endpoints(dir / "Endpoints.json", config);
    EXPECT_EQ(endpoints.backendBaseURL(), "http://127.0.0.1:9");
    EXPECT_EQ(endpoints.reportsBaseURL(), "https://reports.example");
    EXPECT_EQ(endpoints.telemetryBaseURL(), "https://t.example");
    // The repeated call must use the stored value; a second search would log the invalid override
    // again and make the count below 2.
    EXPECT_EQ(endpoints.telemetryBaseURL(), "https://t.example");
    size_t invalid = 0;
    // Each comparison adds 0 or 1, so the sum is the number of matching lines.
    for (const auto& line : capture.texts()) invalid += line.find("Invalid devConf value for telemetryApiUrl: not a url") != std::string::npos;
    EXPECT_EQ(invalid, 1u);
}

// An absent location is stored as well: the second call returns it again without another warning.
TEST_F(EndpointsTest, WithNeitherThereIsNoLocationAndOneLine) {
    testing::ScopedLogCapture capture;
    DeveloperConfig config(dir / "missing.json", ::geteuid());
    ServiceEndpoints endpoints(dir / "missing-endpoints.json", config);
    EXPECT_FALSE(endpoints.backendBaseURL());
    EXPECT_FALSE(endpoints.backendBaseURL());
    size_t lines = 0;
    for (const auto& line : capture.texts()) lines += line.find("No location configured for backendApiUrl") != std::string::npos;
    EXPECT_EQ(lines, 1u);
}

}  // namespace
}  // namespace tessiva::app
