/*
 * Turns a page address into the one spelling of its host that comparisons use. pageHost has
 * libcurl split the URL, then hands the host to normalizedHost for the spelling. A failure at any
 * step yields nothing rather than a half-normalised name.
 */
#include "app/extensionapi/service/PageHost.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "converter/Idna.h"

namespace tessiva::app::extensionapi {

std::optional<std::string> normalizedHost(std::string_view host) {
    // The root's dot ends a fully qualified name; it names the same site.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    // A lone "." has become empty here and names no site.
    if (host.empty()) return std::nullopt;
    const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string result(host);
    if (!ascii) {
        auto encoded = converter::idnaToAscii(host);
        if (!encoded) return std::nullopt;
        result = std::move(*encoded);
    }
    // Folding A to Z by hand keeps the result independent of the C locale.
    std::transform(result.begin(), result.end(), result.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return result;
}

std::optional<std::string> pageHost(std::string_view url) {
    if (url.empty()) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return std::nullopt;
    const std::string written(host);
    // libcurl allocated the string, so it is released with curl_free once copied.
    curl_free(host);
    return normalizedHost(written);
}

}  // namespace tessiva::app::extensionapi
