/*
 * Turns a caller's request description into the form the network manager sends, and holds helpers
 * for header lookup, request keys and user agents. urlRequest() is the main path: it resolves the
 * URL with its parameters, converts method, time-out and cache policy, and merges the headers in
 * order. Nothing here sends anything, and a parameter that cannot be escaped does not raise an
 * error.
 */
#include "app/core/backend/BackendRequestModel.h"

#include <algorithm>
#include <cctype>

#include "app/storage/statistics/StatisticsService.h"
#include "shared/strings/UrlEscaping.h"
#include "shared/sysinfo/SystemInfo.h"

namespace tessiva::app {

std::string rawValue(HTTPMethod method) { return method == HTTPMethod::post ? "POST" : "GET"; }

std::optional<HTTPMethod> httpMethodFromRawValue(const std::string& text) {
    if (text == "GET") return HTTPMethod::get;
    if (text == "POST") return HTTPMethod::post;
    return std::nullopt;
}

std::string MimeType::value() const {
    switch (kind) {
        case Kind::formDataWithBoundary: return "multipart/form-data; boundary=" + boundary;
        case Kind::xWwwFormUrlencoded: return "application/x-www-form-urlencoded";
        case Kind::applicationZip: return "application/zip";
        case Kind::textPlain: return "text/plain";
    }
    return "text/plain";
}

std::string Request::resolvedURL() const {
    if (!parameters || parameters->empty()) return url;
    std::string base = url;
    std::string fragment;
    // The fragment is cut off before the query is sought, so a '?' inside it is not taken for one.
    // With the parameter a=b, "/p?x=1#top" becomes "/p?a=b&x=1#top".
    if (const auto hash = base.find('#'); hash != std::string::npos) {
        fragment = base.substr(hash);
        base.resize(hash);
    }
    std::string ownQuery;
    if (const auto question = base.find('?'); question != std::string::npos) {
        ownQuery = base.substr(question + 1);
        base.resize(question);
    }
    std::string query;
    // The map yields names in sorted order, so the same parameters always give the same query.
    for (const auto& [name, value] : *parameters) {
        const auto escapedName = escapedUrlQueryParam(name);
        const auto escapedValue = escapedUrlQueryParam(value);
        if (!escapedName || !escapedValue) return url;  // not UTF-8: leave the URL as it was given
        if (!query.empty()) query += '&';
        query += *escapedName + "=" + *escapedValue;
    }
    if (!ownQuery.empty()) query += "&" + ownQuery;
    return base + "?" + query + fragment;
}

NetworkRequest Request::urlRequest() const {
    NetworkRequest out;
    out.request.url = resolvedURL();
    out.request.method = rawValue(method);
    // Seconds become whole milliseconds, with any smaller part cut off: 60 gives 60000 and 0.5
    // gives 500.
    out.request.timeout = std::chrono::milliseconds(static_cast<long long>(timeoutInterval * 1000));
    out.cachePolicy = useProtocolCachePolicy ? RequestCachePolicy::useProtocolCachePolicy
                                             : RequestCachePolicy::reloadIgnoringLocalCacheData;
    for (const auto& header : headers.value_or(std::vector<HTTPHeader>{})) {
        auto& fields = out.request.headers;
        auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == header.name; });
        if (same != fields.end()) {
            // The new value takes the earlier header's place in the list, so the order of first
            // appearance stays.
            same->second = header.value;
        } else {
            fields.emplace_back(header.name, header.value);
        }
    }
    if (body) out.request.body = *body;
    return out;
}

std::optional<std::string> headerValue(const std::string& name, const std::map<std::string, std::string>& headers) {
    std::string lower = name;
    std::string upper = name;
    std::string capitalised = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    bool wordStart = true;
    // A letter after any character that is not a letter or digit starts a word: "x-request-KEY"
    // becomes "X-Request-Key".
    for (char& c : capitalised) {
        const auto u = static_cast<unsigned char>(c);
        c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
        wordStart = !std::isalnum(u);
    }
    const std::string* forms[] = {&name, &lower, &upper, &capitalised};
    for (const std::string* form : forms) {
        auto it = headers.find(*form);
        // An empty value does not end the search; the next spelling is still tried.
        if (it != headers.end() && !it->second.empty()) return it->second;
    }
    return std::nullopt;
}

std::string newRequestKey() {
    std::string key = makeUuidString();
    // Dropping the four hyphens leaves 32 of a UUID's 36 characters.
    key.erase(std::remove(key.begin(), key.end(), '-'), key.end());
    return key;
}

std::string userAgentFor(const std::string& osVersion) {
    std::string numbers = osVersion;
    // Version "10.15.7" appears as "10_15_7" in the agent text.
    std::replace(numbers.begin(), numbers.end(), '.', '_');
    return "Tessiva/3.0 (Macintosh; Intel Mac OS X " + numbers + ")";
}

const std::string& productUserAgent() {
    // A function-local static is initialised once even when threads race to the first call, so the
    // system version is read a single time.
    static const std::string agent = userAgentFor(SystemInfoReader().osVersion());
    return agent;
}

}  // namespace tessiva::app
