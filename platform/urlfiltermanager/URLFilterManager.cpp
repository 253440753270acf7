/*
 * Turns raw error codes into names and message texts, and checks the values a configuration must
 * have before it is staged. The name lookup decides which codes count as known, and both the
 * error's text and its code() rest on it, so they agree about a number.
 */
#include "platform/urlfiltermanager/URLFilterManager.h"

#include <array>

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

namespace tessiva::platform {

namespace {

// Indexed by the raw code, so the order must follow the enumeration: index 3 is
// configurationStale. A new code needs an entry here and a higher count.
constexpr std::array<std::string_view, kURLFilterManagerErrorCodeCount> kCodeNames = {
    "configurationUnchanged",       "configurationInvalid",       "configurationDisabled",
    "configurationStale",           "configurationCannotBeRemoved", "configurationPermissionDenied",
    "configurationInternalError",   "configurationNotLoaded",     "serverSetupIncomplete",
    "internalError",                "extensionCancelled",         "extensionNotFound",
    "extensionFailedToLoad",        "unknown",
};

// Raw code 3 gives "URLFilterManagerError.configurationStale", while 20 gives
// "URLFilterManagerError(rawValue: 20)".
std::string describeCode(int rawCode) {
    if (auto name = urlFilterManagerErrorCodeName(rawCode)) return fmt::format("URLFilterManagerError.{}", *name);
    return fmt::format("URLFilterManagerError(rawValue: {})", rawCode);
}

bool isAbsoluteURLWithHost(const std::string& text) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    // The flag admits schemes that libcurl cannot transfer. No default scheme is asked for, so
    // "example.com/pir" fails to parse and is refused.
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
    char* host = nullptr;
    if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || !host) return false;
    const bool hasHost = host[0] != '\0';
    // The host is a copy allocated by libcurl and must go back through curl_free, after its first
    // character has been read.
    curl_free(host);
    return hasHost;
}

}  // namespace

void checkURLFilterConfigurationValues(const std::string& pirServerURL, const std::string& controlProviderBundleIdentifier) {
    if (!isAbsoluteURLWithHost(pirServerURL) || controlProviderBundleIdentifier.empty()) {
        throw URLFilterManagerError(URLFilterManagerErrorCode::configurationInvalid);
    }
}

std::optional<std::string_view> urlFilterManagerErrorCodeName(int rawCode) {
    if (rawCode < 0 || rawCode >= kURLFilterManagerErrorCodeCount) return std::nullopt;
    return kCodeNames[static_cast<size_t>(rawCode)];
}

URLFilterManagerError::URLFilterManagerError(int rawCode) : std::runtime_error(describeCode(rawCode)), rawCode_(rawCode) {}

std::optional<URLFilterManagerErrorCode> URLFilterManagerError::code() const {
    if (!urlFilterManagerErrorCodeName(rawCode_)) return std::nullopt;
    return static_cast<URLFilterManagerErrorCode>(rawCode_);
}

}  // namespace tessiva::platform
