/*
 * Parses a URL with libcurl and hands back its decoded path, provided the scheme is file and the
 * host is absent or localhost.
 */
#include "shared/url/FileURL.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tessiva::url {

namespace {

struct UrlDeleter {
    void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

std::optional<std::string> part(CURLU* h, CURLUPart which, unsigned flags) {
    // The string belongs to libcurl, so it is copied and then released with curl_free.
    char* value = nullptr;
    if (curl_url_get(h, which, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string out(value);
    curl_free(value);
    return out;
}

}  // namespace

std::optional<std::string> localPathOfFileURL(const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> h(curl_url());
    // The flag lets the parser accept schemes libcurl cannot transfer; the scheme test further
    // down does the sorting.
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(h.get(), CURLUPART_SCHEME, 0).value_or("");
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const auto host = part(h.get(), CURLUPART_HOST, 0).value_or("");
    if (scheme != "file" || !(host.empty() || host == "localhost")) return std::nullopt;
    // libcurl refuses to decode an escape of a control character (a NUL among them).
    auto path = part(h.get(), CURLUPART_PATH, CURLU_URLDECODE);
    // Only an absolute path is returned, so it never depends on the working directory.
    if (!path || path->empty() || (*path)[0] != '/') return std::nullopt;
    return path;
}

}  // namespace tessiva::url
