/*
 * Parses, resolves and compares URLs with libcurl's URL API, so the answers about a URL rest on
 * one parser. The scheme, origin and last-component questions go through parseUrl, while resolving
 * a reference and decoding a local path work on a handle of their own, because they need the whole
 * URL or a decoded path. Schemes that libcurl can't transfer still parse, which leaves it to the
 * caller to check the scheme. No state is shared between calls, and input that doesn't parse gives
 * nullopt, false or an empty string.
 */
#include "flm/library/Url.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tessiva::flm::library {

namespace {

struct UrlHandleDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

std::string part(CURLU* h, CURLUPart which) {
    char* value = nullptr;
    if (curl_url_get(h, which, &value, 0) != CURLUE_OK || !value) return {};
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

// A URL without a scheme, such as "lists.example/a.txt", fails, since no default scheme is asked
// for.
std::optional<UrlParts> parseUrl(const std::string& url) {
    UrlHandle h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    UrlParts parts;
    parts.scheme = part(h.get(), CURLUPART_SCHEME);
    std::transform(parts.scheme.begin(), parts.scheme.end(), parts.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    parts.host = part(h.get(), CURLUPART_HOST);
    parts.port = part(h.get(), CURLUPART_PORT);
    parts.path = part(h.get(), CURLUPART_PATH);
    return parts;
}

std::optional<std::string> resolveUrl(const std::string& base, const std::string& reference) {
    UrlHandle h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    if (curl_url_set(h.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    std::string out = part(h.get(), CURLUPART_URL);
    if (out.empty()) return std::nullopt;
    return out;
}

bool isSameOrigin(const std::string& base, const std::string& target) {
    const auto a = parseUrl(base);
    const auto b = parseUrl(target);
    if (!a || !b) return false;
    if (a->scheme != b->scheme || a->host != b->host || a->port != b->port) return false;
    if (a->scheme != "file") return true;
    const auto slash = a->path.rfind('/');
    // The trailing slash stays in the prefix: for "/lists/main.txt" the folder is "/lists/", which
    // "/lists/sub/a.txt" matches and "/lists2/a.txt" does not.
    const std::string folder = slash == std::string::npos ? "/" : a->path.substr(0, slash + 1);
    // curl normalises "..", so a prefix test on the resolved path suffices.
    return b->path.compare(0, folder.size(), folder) == 0;
}

bool isHttpUrl(const std::string& url) {
    const auto p = parseUrl(url);
    return p && (p->scheme == "http" || p->scheme == "https") && !p->host.empty();
}

std::optional<std::string> localPathOf(const std::string& fileUrl) {
    UrlHandle h(curl_url());
    if (!h || curl_url_set(h.get(), CURLUPART_URL, fileUrl.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    std::string scheme = part(h.get(), CURLUPART_SCHEME);
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::string host = part(h.get(), CURLUPART_HOST);
    if (scheme != "file" || !(host.empty() || host == "localhost")) return std::nullopt;
    char* value = nullptr;
    // libcurl refuses a path that decodes to a NUL byte; that refusal stands.
    if (curl_url_get(h.get(), CURLUPART_PATH, &value, CURLU_URLDECODE) != CURLUE_OK || !value) return std::nullopt;
    std::string path(value);
    curl_free(value);
    if (path.empty() || path[0] != '/') return std::nullopt;
    return path;
}

bool isFileUrl(const std::string& url) {
    const auto p = parseUrl(url);
    return p && p->scheme == "file";
}

// Trailing slashes are stripped first, so a path of "/lists/ads.txt/" gives "ads.txt" and a bare
// "/" gives "". Percent-encoding is kept.
std::string lastPathComponent(const std::string& url) {
    const auto p = parseUrl(url);
    if (!p) return {};
    std::string path = p->path;
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace tessiva::flm::library
