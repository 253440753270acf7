#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/url/QueryItem.h"

namespace tessiva::app {

// The parameters of every forward link.
struct ForwardLinkParams {
    std::optional<std::string> action;
    std::string app;
    std::string appid;
    std::string from;
    std::string version;
    // "action" (the default when absent), "app", "appid", "from", "v".
    std::vector<QueryItem> queryItems(const std::string& defaultAction) const;
};

// "<base>/forward.html?<escaped items>"; nothing when that is not a URL.
std::optional<std::string> forwardLink(const std::vector<QueryItem>& items, const std::string& base);

namespace ReportsWebAPI {

enum class ProductType { macTessiva };
enum class ExtensionType { script, style };

struct Browser {
    enum class Kind { other, chrome, safari, firefox, opera, edge, ie } kind = Kind::safari;
    std::string detail;  // only for `other`
};

struct DnsServer {
    bool system = true;
    std::vector<std::string> custom;
};

// A location that is a local file is not reported.
struct FilterSubscription {
    std::optional<std::string> name;
    std::optional<std::string> url;
    static FilterSubscription make(std::optional<std::string> name, std::optional<std::string> location);
};

struct Extension {
    std::optional<std::string> name;
    ExtensionType type = ExtensionType::script;
    std::optional<std::string> url;
    static Extension make(std::optional<std::string> name, ExtensionType type, std::optional<std::string> location);
};

struct Stealth {
    std::optional<bool> enabled, hideSearchQueries, dnt, xClient, stripUrl, blockThirdPartyAuth;
    std::optional<int> firstPartyCookies, thirdPartyCookies;
    std::optional<bool> disableThirdPartyCache, webrtc, push, location, flash, java;
    std::optional<std::string> referrer, userAgent, ip;
    std::optional<bool> dpi, blockTrackers, disableWapPushMessageRoutingService, turnOffAdvertisingId;
};

struct Dns {
    std::optional<bool> enabled;
    std::optional<DnsServer> servers;
    std::optional<bool> filtersEnabled;
    std::optional<std::vector<long long>> filters;
    std::optional<std::vector<FilterSubscription>> customFilters;
    std::optional<int> timeout;
    std::optional<bool> fallbackEnabled;
    std::optional<std::string> fallbacks, bootstraps;
};

// What an issue report says about the product; absent values add no item.
struct ReportParams {
    std::optional<ProductType> productType;
    std::optional<std::string> productVersion;
    std::optional<std::string> systemVersion;
    std::optional<Browser> browser;
    std::optional<std::string> userAgent;
    std::optional<std::string> url;
    std::optional<std::vector<long long>> filters;
    std::chrono::system_clock::time_point filtersLastUpdate;
    std::optional<std::vector<FilterSubscription>> customFilters;
    std::optional<bool> extensionsEnabled;
    std::optional<std::vector<Extension>> extensions;
    std::optional<bool> httpsFiltering;
    std::optional<std::pair<bool, bool>> browsingSecurity;
    Stealth stealth;
    Dns dns;
    std::optional<bool> advancedRules;
};

// Longer links are replaced by one that says only that the data did not fit.
constexpr size_t kMaxLinkBytes = 0x7C00;

// The query items of a report, in the order the report form reads them.
std::vector<QueryItem> reportItems(const ForwardLinkParams& tds, const ReportParams& params);
// The link on `reportsBaseURL`, or the short "oversize" link; nothing when no link forms.
std::optional<std::string> reportLink(const ForwardLinkParams& tds, const ReportParams& params,
                                      const std::string& reportsBaseURL);

// "MacOS" and the version text from its first blank on; a text without a blank as it is.
std::string systemVersionText(const std::string& operatingSystemVersionString);

}  // namespace ReportsWebAPI

// The running system as "Version <distribution version> (Build <kernel release>)".
const std::string& operatingSystemVersionString();

}  // namespace tessiva::app
