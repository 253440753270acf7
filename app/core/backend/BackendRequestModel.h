#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/core/network/NetworkManager.h"

namespace tessiva::app {

enum class HTTPMethod { get, post };
std::string rawValue(HTTPMethod method);
// Exact "GET" or "POST"; nothing for any other text.
std::optional<HTTPMethod> httpMethodFromRawValue(const std::string& text);

// The content types the backend requests use.
struct MimeType {
    enum class Kind { formDataWithBoundary, xWwwFormUrlencoded, applicationZip, textPlain };
    Kind kind = Kind::textPlain;
    std::string boundary;  // only for form data

    static MimeType formData(std::string boundary) { return {Kind::formDataWithBoundary, std::move(boundary)}; }
    static MimeType formUrlEncoded() { return {Kind::xWwwFormUrlencoded, {}}; }
    static MimeType applicationZip() { return {Kind::applicationZip, {}}; }
    static MimeType textPlain() { return {Kind::textPlain, {}}; }
    std::string value() const;
};

struct HTTPHeader {
    std::string name;
    std::string value;

    static HTTPHeader requestKey(std::string key) { return {"X-Request-Key", std::move(key)}; }
    static HTTPHeader userAgent(std::string agent) { return {"User-Agent", std::move(agent)}; }
    static HTTPHeader contentType(const MimeType& type) { return {"Content-Type", type.value()}; }
    static HTTPHeader formURLEncoded() { return {"Content-Type", "application/x-www-form-urlencoded"}; }
    static HTTPHeader accept(std::string value) { return {"Accept", std::move(value)}; }
    static HTTPHeader authorizationBearer(const std::string& token) { return {"Authorization", "Bearer " + token}; }
    static HTTPHeader authorization(std::string value) { return {"Authorization", std::move(value)}; }
    bool operator==(const HTTPHeader&) const = default;
};

// One request as the caller describes it; `urlRequest` turns it into what the network
// manager sends.
struct Request {
    std::string url;
    HTTPMethod method = HTTPMethod::get;
    std::optional<std::map<std::string, std::string>> parameters;
    std::optional<std::vector<HTTPHeader>> headers;
    std::optional<std::string> body;
    bool useProtocolCachePolicy = true;
    double timeoutInterval = 60;

    // The parameters as escaped query items, ahead of the URL's own query; the URL
    // unchanged without parameters.
    std::string resolvedURL() const;
    // A later header whose name is exactly the same replaces an earlier one.
    NetworkRequest urlRequest() const;
};

// A header of an answer under its name as given, all lower case, all upper case or
// capitalised, in that order; empty values do not count.
std::optional<std::string> headerValue(const std::string& name, const std::map<std::string, std::string>& headers);

// 32 upper-case hexadecimal digits of a new random UUID.
std::string newRequestKey();

// The value of "User-Agent" on backend requests: "Tessiva/3.0 (Macintosh; Intel Mac
// OS X <major>_<minor>_<patch>)", the numbers of the running system; built once.
const std::string& productUserAgent();
std::string userAgentFor(const std::string& osVersion);

}  // namespace tessiva::app
