/*
 * Builds backend requests that carry a random key and judges the answers to them. make() stores
 * the key both in the request object and in its headers; once the answer is in, check() tests the
 * status and then, through isProvedBy() and verifyRequestKey(), compares a hash of secret and key
 * with what the server returned. The caller must therefore keep the BackendRequest until its
 * answer has been checked. The secret comes from a file, and the user agent from a process-wide
 * setting behind a mutex.
 */
#include "app/core/backend/BackendResponse.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <mutex>

#include "shared/logger/Logger.h"
#include "shared/strings/Utf8.h"

namespace tessiva::app {
namespace {

std::string hex(const unsigned char* bytes, size_t size) {
    std::string out;
    out.reserve(size * 2);
    // Two digits per byte keep leading zeros, so 5 is written as "05".
    for (size_t i = 0; i < size; ++i) out += fmt::format("{:02x}", bytes[i]);
    return out;
}

std::string md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

}  // namespace

bool CaseInsensitiveLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts matter because std::tolower is undefined for negative values other than EOF,
        // which a plain char may hold.
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

BackendError BackendError::badHttpCode(long code) {
    return BackendError(Kind::badHttpCode, code, "badHttpCode(" + std::to_string(code) + ")");
}

BackendError BackendError::wrongXRequestKey() { return BackendError(Kind::wrongXRequestKey, 0, "wrongXRequestKey"); }

BackendRequest BackendRequest::withFreshKey() { return BackendRequest{newRequestKey(), {}}; }

BackendRequest BackendRequest::make(std::string url, HTTPMethod method,
                                    std::optional<std::map<std::string, std::string>> parameters,
                                    std::optional<std::vector<HTTPHeader>> headers, std::optional<std::string> body,
                                    bool useProtocolCachePolicy, std::optional<double> timeoutInterval) {
    BackendRequest out = withFreshKey();
    auto fields = headers.value_or(std::vector<HTTPHeader>{});
    // Appended last because urlRequest() lets later headers replace earlier ones. The user agent
    // is empty until configure() has run, so that call must come before the first request.
    fields.push_back(HTTPHeader::requestKey(out.requestKey));
    fields.push_back(HTTPHeader::userAgent(BackendConfiguration::userAgent()));
    out.request = Request{std::move(url), method,           std::move(parameters),    std::move(fields),
                          std::move(body), useProtocolCachePolicy, timeoutInterval.value_or(60.0)};
    return out;
}

bool BackendRequest::isProvedBy(const Response& response, const std::string& secret) const {
    // The copy orders names by exact case, which is why headerValue() has to try several
    // spellings.
    return verifyRequestKey(std::map<std::string, std::string>(response.headers.begin(), response.headers.end()),
                            secret);
}

bool BackendRequest::verifyRequestKey(const std::map<std::string, std::string>& headers,
                                      const std::string& secret) const {
    if (secret.empty()) return false;
    const std::string expected = md5Hex(secret + requestKey);
    if (auto value = headerValue("X-Request-Key", headers)) return *value == expected;
    if (auto value = headerValue("Pragma", headers)) return *value == expected;
    if (auto cookie = headerValue("Set-Cookie", headers)) return cookie->find(expected) != std::string::npos;
    return false;
}

namespace {
std::mutex configurationMutex;
std::string configuredUserAgent;
}  // namespace

void BackendConfiguration::configure(std::string userAgent) {
    std::lock_guard lock(configurationMutex);
    configuredUserAgent = std::move(userAgent);
}

std::string BackendConfiguration::userAgent() {
    std::lock_guard lock(configurationMutex);
    // Returns a copy, so no caller keeps a reference to the guarded string.
    return configuredUserAgent;
}

void Response::check(const BackendRequest* request, const std::string& action) const {
    check(request, action, BackendSecret::requestKeySecret());
}

void Response::check(const BackendRequest* request, const std::string& action, const std::string& secret) const {
    // The status comes first, so a failed call is reported by its code and not as a key mismatch.
    // 204 passes, while 304 throws.
    if (code < 200 || code > 299) {
        LogError(fmt::format("Http Error when {}. Http Status: {}. Body: {}", action, code, repairingUtf8(data)));
        LogErrorTrace();
        throw BackendError::badHttpCode(code);
    }
    // A null request means only the status is checked.
    if (!request) return;
    if (request->isProvedBy(*this, secret)) return;
    LogError("Error " + action + ": Wrong X-Request-Key from server");
    LogErrorTrace();
    throw BackendError::wrongXRequestKey();
}

std::string BackendSecret::load(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // The checks look at the open descriptor, so they concern the very file that is read. Mode
    // 0600 passes and 0640 does not; the size limit lets the whole file fit in the buffer.
    struct stat st {};
    std::string secret;
    // A secret others can read is no secret: refuse it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) == 0 && st.st_size < 4096) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) secret.assign(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Editors often end a file with a newline, which would change the hash.
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' ')) {
        secret.pop_back();
    }
    return secret;
}

const std::string& BackendSecret::requestKeySecret() {
    // Loaded on first use and kept, even when empty, so a changed file counts only after a
    // restart. The string is never deleted, which keeps the reference valid during static
    // destruction.
    static const std::string* const secret = new std::string(load(TESSIVA_BACKEND_SECRET_PATH));
    return *secret;
}

}  // namespace tessiva::app
