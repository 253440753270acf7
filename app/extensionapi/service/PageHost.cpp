#include "app/extensionapi/service/PageHost.h"

#include <curl/curl.h>

#include <memory>

namespace tessiva::app::extensionapi {

std::optional<std::string> pageHost(std::string_view url) {
    if (url.empty()) return std::nullopt;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    unsigned int flags = 0;
#ifdef CURLU_PUNYCODE
    flags |= CURLU_PUNYCODE;
#endif
    char* host = nullptr;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, flags) != CURLUE_OK || !host) return std::nullopt;
    std::string result(host);
    curl_free(host);
    if (result.empty()) return std::nullopt;
    return result;
}

}  // namespace tessiva::app::extensionapi
