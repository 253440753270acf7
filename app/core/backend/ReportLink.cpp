/*
 * Builds the link that opens a web report form with the product's state filled in. The report
 * parameters are flattened into an ordered list of query items, which is escaped, joined and put
 * behind a base location. When the finished link is too long, a short one carrying only an action
 * and an error takes its place. An absent setting adds no item, whereas an absent name or location
 * inside a list entry is spelled "none".
 */
#include "app/core/backend/ReportLink.h"

#include <fmt/format.h>

#include <ctime>

#include "app/core/urlschemes/UrlComponents.h"
#include "shared/sysinfo/SystemInfo.h"

namespace tessiva::app {

// The default stands in only for an absent action; one that is present but empty is kept as an
// empty value.
std::vector<QueryItem> ForwardLinkParams::queryItems(const std::string& defaultAction) const {
    return {{"action", action.value_or(defaultAction)}, {"app", app}, {"appid", appid}, {"from", from}, {"v", version}};
}

std::optional<std::string> forwardLink(const std::vector<QueryItem>& items, const std::string& base) {
    std::string link = base + "/forward.html";
    std::string query;
    // Escaping comes before joining, so the '&' and '=' added here stay plain separators.
    for (const auto& item : escaped(items)) {
        if (!query.empty()) query += '&';
        query += item.name;
        // An item without a value is written as its bare name, one with an empty value as "name=".
        if (item.value) query += "=" + *item.value;
    }
    if (!items.empty()) link += "?" + query;
    const auto components = UrlComponents::parse(link);
    // The parse is only a check, and the text itself is returned. A base without a host, such as
    // "reports", gives "reports/forward.html" and so no link.
    if (!components || !components->host || components->host->empty()) return std::nullopt;
    return link;
}

namespace ReportsWebAPI {
namespace {

bool isLocalFile(const std::string& location) {
    const auto components = UrlComponents::parse(location);
    return components && components->scheme == "file";
}

// A file location becomes absent, so the list entries later show it as "none", just like one that
// was never given.
std::optional<std::string> networkLocation(std::optional<std::string> location) {
    if (location && isLocalFile(*location)) return std::nullopt;
    return location;
}

// Entries are joined with commas, so a comma inside a name would look like the start of another
// entry: "Ads, EU" becomes "Ads| EU".
std::string listName(const std::optional<std::string>& name) {
    if (!name || name->empty()) return "none";
    std::string out = *name;
    for (char& c : out) {
        if (c == ',') c = '|';
    }
    return out;
}

// Works for numbers and strings alike: {1, 2, 14} with "." gives "1.2.14". The separator depends
// on the text so far being non-empty, so leading empty values leave no trace.
template <class T>
std::string joined(const std::vector<T>& values, const char* separator) {
    std::string out;
    for (const auto& value : values) {
        if (!out.empty()) out += separator;
        out += fmt::format("{}", value);
    }
    return out;
}

std::string subscriptions(const std::vector<FilterSubscription>& list) {
    std::vector<std::string> entries;
    for (const auto& s : list) entries.push_back(listName(s.name) + " (url: " + s.url.value_or("none") + ")");
    return joined(entries, ",");
}

// gmtime_r fills a local tm, so concurrent calls do not share a buffer. The epoch gives
// "1970-01-01-00-00-00", 19 characters, which fits the buffer with its terminator.
std::string utcStamp(std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d-%H-%M-%S", &tm);
    return buffer;
}

std::string browserText(Browser::Kind kind) {
    // There is no default case, so the compiler can warn when a new kind is not listed; the return
    // below serves values outside the enumeration.
    switch (kind) {
        case Browser::Kind::other: return "other";
        case Browser::Kind::chrome: return "chrome";
        case Browser::Kind::safari: return "safari";
        case Browser::Kind::firefox: return "firefox";
        case Browser::Kind::opera: return "opera";
        case Browser::Kind::edge: return "edge";
        case Browser::Kind::ie: return "ie";
    }
    return "other";
}

// Collects items in call order and drops absent values, which spares reportItems a test per
// setting. Callers wrap plain values in std::optional to choose the overload: a bare bool would
// convert equally well to optional<bool> and optional<int>.
class Items {
public:
    explicit Items(std::vector<QueryItem> start) : items_(std::move(start)) {}
    void add(const char* key, const std::optional<std::string>& value) {
        if (value) items_.push_back({key, *value});
    }
    void add(const char* key, const std::optional<bool>& value) {
        if (value) items_.push_back({key, *value ? "true" : "false"});
    }
    void add(const char* key, const std::optional<int>& value) {
        if (value) items_.push_back({key, std::to_string(*value)});
    }
    // Moves the list out, so this has to be the last call on the object.
    std::vector<QueryItem> take() { return std::move(items_); }

private:
    std::vector<QueryItem> items_;
};

}  // namespace

// File locations are dropped here and not in reportItems: a subscription filled in without make is
// reported with whatever url it holds. The same goes for Extension.
FilterSubscription FilterSubscription::make(std::optional<std::string> name, std::optional<std::string> location) {
    return {std::move(name), networkLocation(std::move(location))};
}

Extension Extension::make(std::optional<std::string> name, ExtensionType type, std::optional<std::string> location) {
    return {std::move(name), type, networkLocation(std::move(location))};
}

std::vector<QueryItem> reportItems(const ForwardLinkParams& tds, const ReportParams& p) {
    // The forward items come first, and reportLink later looks for "action" among them.
    Items items(tds.queryItems("report"));
    // The enumeration has a single product, so its presence alone decides the text.
    if (p.productType) items.add("product_type", std::optional<std::string>("mtessiva"));
    items.add("product_version", p.productVersion);
    items.add("system_version", p.systemVersion);
    items.add("user_agent", p.userAgent);
    if (p.browser) {
        items.add("browser", std::optional<std::string>(browserText(p.browser->kind)));
        if (p.browser->kind == Browser::Kind::other) items.add("browser_detail", std::optional(p.browser->detail));
    }
    items.add("url", p.url);
    // A list that is present but empty still adds the item, with an empty value; only an absent
    // list leaves it out.
    if (p.filters) items.add("filters", std::optional(joined(*p.filters, ".")));
    // The time is not optional, so this item is added even for a default time point, as the epoch.
    items.add("filters_last_update", std::optional(utcStamp(p.filtersLastUpdate)));
    if (p.customFilters) items.add("custom_filters", std::optional(subscriptions(*p.customFilters)));
    items.add("extensions.enabled", p.extensionsEnabled);
    // The list is written only when extensions are known to be on; the flag above is reported also
    // when it is false.
    if (p.extensionsEnabled.value_or(false) && p.extensions) {
        std::vector<std::string> entries;
        for (const auto& e : *p.extensions) {
            // A style named "Dark" without a location reads "Dark (style; url: none)".
            entries.push_back(listName(e.name) + " (" + (e.type == ExtensionType::script ? "script" : "style") +
                              "; url: " + e.url.value_or("none") + ")");
        }
        items.add("extensions", std::optional(joined(entries, ",")));
    }
    items.add("https.filtering", p.httpsFiltering);
    if (p.browsingSecurity) {
        items.add("browsing_security.enabled", std::optional(p.browsingSecurity->first));
        items.add("browsing_security.statistics_enabled", std::optional(p.browsingSecurity->second));
    }
    // Every stealth setting is optional, so a default Stealth adds nothing.
    const auto& s = p.stealth;
    items.add("stealth.enabled", s.enabled);
    items.add("stealth.hide_search_queries", s.hideSearchQueries);
    items.add("stealth.DNT", s.dnt);
    items.add("stealth.x_client", s.xClient);
    items.add("stealth.strip_url", s.stripUrl);
    items.add("stealth.block_third_party_auth", s.blockThirdPartyAuth);
    items.add("stealth.first_party_cookies", s.firstPartyCookies);
    items.add("stealth.third_party_cookies", s.thirdPartyCookies);
    items.add("stealth.disable_third_party_cache", s.disableThirdPartyCache);
    items.add("stealth.webrtc", s.webrtc);
    items.add("stealth.push", s.push);
    items.add("stealth.location", s.location);
    items.add("stealth.flash", s.flash);
    items.add("stealth.java", s.java);
    items.add("stealth.referrer", s.referrer);
    items.add("stealth.user_agent", s.userAgent);
    items.add("stealth.ip", s.ip);
    items.add("stealth.dpi", s.dpi);
    items.add("stealth.block_trackers", s.blockTrackers);
    items.add("stealth.disable_wap_push_message_routing_service", s.disableWapPushMessageRoutingService);
    items.add("stealth.turn_off_advertising_id", s.turnOffAdvertisingId);
    const auto& d = p.dns;
    items.add("dns.enabled", d.enabled);
    // The system flag wins over the custom list, and it is true by default: custom servers are
    // reported only once it is cleared.
    if (d.servers) items.add("dns.servers", std::optional(d.servers->system ? "system" : joined(d.servers->custom, ",")));
    items.add("dns.filters_enabled", d.filtersEnabled);
    if (d.filters) items.add("dns.filters", std::optional(joined(*d.filters, ".")));
    if (d.customFilters) items.add("dns.custom_filters", std::optional(subscriptions(*d.customFilters)));
    items.add("dns.timeout", d.timeout);
    items.add("dns.fallback_enabled", d.fallbackEnabled);
    items.add("dns.fallbacks", d.fallbacks);
    items.add("dns.bootstraps", d.bootstraps);
    items.add("advanced_rules", p.advancedRules);
    return items.take();
}

std::optional<std::string> reportLink(const ForwardLinkParams& tds, const ReportParams& params,
                                      const std::string& reportsBaseURL) {
    const auto items = reportItems(tds, params);
    auto link = forwardLink(items, reportsBaseURL);
    // The limit counts bytes of the escaped link, base included. A link of exactly 31744 bytes
    // (0x7C00) still passes.
    if (!link || link->size() <= kMaxLinkBytes) return link;
    std::string action = "report";
    // The short link keeps the action of the full one. The first "action" item decides, and if its
    // value is absent or empty "report" stays, giving "?action=report&error=oversize".
    for (const auto& item : items) {
        if (item.name != "action") continue;
        if (item.value && !item.value->empty()) action = *item.value;
        break;
    }
    const std::vector<QueryItem> oversize{{"action", action}, {"error", std::string("oversize")}};
    return forwardLink(oversize, reportsBaseURL);
}

std::string systemVersionText(const std::string& text) {
    const auto blank = text.find(' ');
    if (blank == std::string::npos) return text;
    // The blank itself is kept, so "Version 12.5 (Build 21.6.0)" becomes "MacOS 12.5 (Build
    // 21.6.0)".
    return "MacOS" + text.substr(blank);
}

}  // namespace ReportsWebAPI

const std::string& operatingSystemVersionString() {
    // Built at the first call and kept for the life of the process, so the returned reference can
    // be held.
    static const std::string text =
        "Version " + SystemInfoReader().osVersion() + " (Build " + UnameFacts::current().release + ")";
    return text;
}

}  // namespace tessiva::app
