/*
 * Tests how a response is judged: first by its status alone, then by the proof of the request key
 * in its headers. Passing a null request leaves the proof out, which keeps the two apart. Expected
 * digests are computed here from a fixed secret, and log output is captured to check what a
 * failure reports. The last tests cover loading the secret from a file and the freshness of
 * request keys.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/core/backend/BackendResponse.h"
#include "testsupport/CapturingLogHandler.h"
#include "testsupport/TempDir.h"

namespace tessiva::app {
namespace {

const std::string kResponseSecret = "test-secret";

// Computes the expected MD5 of secret and key with OpenSSL directly, independent of the code under
// test. Each byte becomes two lower-case digits, so 16 bytes give 32 characters; without the zero
// padding small bytes would shorten the text.
std::string proofFor(const std::string& key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string text = kResponseSecret + key;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    std::string out;
    for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

struct StatusCase {
    long code;
    bool passes;
};

class StatusCheckTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusCheckTest, OnlyTwoHundredsPass) {
    testing::ScopedLogCapture capture(LogLevel::verbose);
    // There are no headers and the request passed below is null, so only the code can decide the
    // outcome.
    Response response{GetParam().code, "body", {}};
    if (GetParam().passes) {
        EXPECT_NO_THROW(response.check(nullptr, "Send feedback", kResponseSecret));
        // A passing code has no error or log line to look at, so the rest is for refused ones.
        return;
    }
    try {
        response.check(nullptr, "Send feedback", kResponseSecret);
        FAIL() << "expected a BackendError";
    } catch (const BackendError& e) {
        EXPECT_EQ(e.kind(), BackendError::Kind::badHttpCode);
        EXPECT_EQ(e.httpCode(), GetParam().code);
    }
    EXPECT_TRUE(capture.contains(fmt::format("Http Error when Send feedback. Http Status: {}. Body: body", GetParam().code)));
    EXPECT_TRUE(capture.contains("TRACE LINE "));
}

// The values sit on both sides of each limit: 199 and 200, 299 and 300.
INSTANTIATE_TEST_SUITE_P(Codes, StatusCheckTest,
                         ::testing::Values(StatusCase{200, true}, StatusCase{299, true}, StatusCase{300, false},
                                           StatusCase{199, false}, StatusCase{404, false}, StatusCase{500, false}));

TEST(BackendResponseTest, ABodyThatIsNotUtf8IsLoggedWithReplacementCharacters) {
    testing::ScopedLogCapture capture(LogLevel::verbose);
    // Neither 0xFF nor 0xFE can occur in UTF-8. Each is replaced by its own U+FFFD, the bytes EF
    // BF BD, so two of them are expected in the log.
    Response response{500, std::string("ok\xff\xfe!"), {}};
    EXPECT_THROW(response.check(nullptr, "Send feedback", kResponseSecret), BackendError);
    EXPECT_TRUE(capture.contains("Body: ok\xEF\xBF\xBD\xEF\xBF\xBD!"));
}

struct ProofCase {
    const char* name;
    HttpHeaders headers;
    bool proved;
};

TEST(BackendResponseTest, TheRequestKeyProofLooksAtTheHeadersInOrder) {
    const BackendRequest request{"0123456789abcdef"};
    const std::string good = proofFor(request.requestKey);
    const std::vector<ProofCase> cases{
        {"x-request-key", {{"X-Request-Key", good}}, true},
        {"lower-case name", {{"x-request-key", good}}, true},
        {"wrong key", {{"X-Request-Key", "0000"}}, false},
        {"empty key, good pragma", {{"X-Request-Key", ""}, {"Pragma", good}}, true},
        {"key wins over pragma", {{"X-Request-Key", "bad"}, {"Pragma", good}}, false},
        {"cookie holds it", {{"Set-Cookie", "a=1; proof=" + good + "; Path=/"}}, true},
        {"no header", {}, false},
    };
    for (const auto& c : cases) {
        // The status is 200 in every row, so an exception can only come from the proof.
        Response response{200, "", c.headers};
        if (c.proved) {
            EXPECT_NO_THROW(response.check(&request, "Send feedback", kResponseSecret)) << c.name;
        } else {
            EXPECT_THROW(response.check(&request, "Send feedback", kResponseSecret), BackendError) << c.name;
        }
    }
    // Without a configured secret nothing can be proved.
    Response response{200, "", {{"X-Request-Key", good}}};
    EXPECT_THROW(response.check(&request, "Send feedback", ""), BackendError);
}

TEST(BackendSecretTest, ASecretReadableByOthersIsRefused) {
    testing::TempDir dir;
    // The file ends with a line break that must not become part of the secret, or the digests
    // would differ.
    dir.write("key", "s3cret\n");
    ::chmod((dir / "key").c_str(), 0600);
    EXPECT_EQ(BackendSecret::load(dir / "key"), "s3cret");
    ::chmod((dir / "key").c_str(), 0644);
    // The contents are unchanged, so the result depends on the mode alone. A refused file gives
    // the same empty text as a missing one, and the caller cannot tell them apart.
    EXPECT_EQ(BackendSecret::load(dir / "key"), "");
    EXPECT_EQ(BackendSecret::load(dir / "missing"), "");
}

TEST(BackendRequestTest, FreshKeysDiffer) {
    const auto a = BackendRequest::withFreshKey();
    const auto b = BackendRequest::withFreshKey();
    EXPECT_EQ(a.requestKey.size(), 32u);
    EXPECT_NE(a.requestKey, b.requestKey);
}

}  // namespace
}  // namespace tessiva::app
