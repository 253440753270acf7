#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/backend/BackendRequestModel.h"

namespace tessiva::app {

// Header names compare without regard to letter case, as HTTP says.
struct CaseInsensitiveLess {
    bool operator()(const std::string& a, const std::string& b) const;
};
using HttpHeaders = std::map<std::string, std::string, CaseInsensitiveLess>;

// An answer of the backend web API.
struct Response {
    long code = 0;
    std::string data;
    HttpHeaders headers;

    // Throws BackendError when the status is not a success, or when `request` is given
    // and the answer does not prove its request key. `action` names the call in logs.
    void check(const struct BackendRequest* request, const std::string& action) const;
    void check(const struct BackendRequest* request, const std::string& action, const std::string& secret) const;
};

// A request that carries a fresh random key in "X-Request-Key" and the product's user
// agent; the server proves it got the request by answering MD5(secret + key).
struct BackendRequest {
    std::string requestKey;
    Request request;

    static BackendRequest withFreshKey();
    // The caller's headers, then the request key and the configured user agent (which
    // win over caller headers of exactly the same name); 60 s when no time-out is given.
    static BackendRequest make(std::string url, HTTPMethod method,
                               std::optional<std::map<std::string, std::string>> parameters = std::nullopt,
                               std::optional<std::vector<HTTPHeader>> headers = std::nullopt,
                               std::optional<std::string> body = std::nullopt, bool useProtocolCachePolicy = true,
                               std::optional<double> timeoutInterval = std::nullopt);
    NetworkRequest urlRequest() const { return request.urlRequest(); }

    // The secret is a setting of the backend client; an empty one proves nothing.
    bool isProvedBy(const Response& response, const std::string& secret) const;
    bool verifyRequestKey(const std::map<std::string, std::string>& headers, const std::string& secret) const;
};

// The user agent every backend request carries; set once at start-up.
class BackendConfiguration {
public:
    static void configure(std::string userAgent);
    static std::string userAgent();
};

class BackendError : public std::runtime_error {
public:
    enum class Kind { badHttpCode, wrongXRequestKey };
    static BackendError badHttpCode(long code);
    static BackendError wrongXRequestKey();

    Kind kind() const { return kind_; }
    long httpCode() const { return code_; }

private:
    BackendError(Kind kind, long code, const std::string& what) : std::runtime_error(what), kind_(kind), code_(code) {}
    Kind kind_;
    long code_;
};

// The backend client's request-key secret, read from configuration outside the
// repository (a file that only its owner may read); never logged.
class BackendSecret {
public:
    static const std::string& requestKeySecret();
    // Reads the secret from `path`; empty when the file is missing or readable by others.
    static std::string load(const std::string& path);
};

}  // namespace tessiva::app
