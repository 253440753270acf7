#include "extension/host/SiteRulesCatalog.h"

#include <algorithm>

#include "extension/host/AdvancedBlockerHandler.h"

namespace tessiva::extension {

using nlohmann::json;

namespace {

json topPagePayload(engine::WebExtension& webExtension, const std::string& host) {
    const std::string url = "https://" + host + "/";
    json payload = rulesPayload(webExtension, url, url);
    return payload.empty() ? emptyRulesPayload() : payload;
}

size_t labels(const std::string& host) { return std::count(host.begin(), host.end(), '.') + 1; }

}  // namespace

json siteRulesCatalog(engine::WebExtension& webExtension, bool rulesOn) {
    json catalog = {{"generic", emptyRulesPayload()}, {"hosts", json::object()}};
    if (!rulesOn || !webExtension.hasEngine()) return catalog;
    // A reserved name: no rule can name it, so it gets what every unnamed host gets.
    catalog["generic"] = topPagePayload(webExtension, "unnamed-host.invalid");
    json& hosts = catalog["hosts"];
    // Domains before their subdomains: a host is listed when it gets other rules than
    // the browser would give it from the most specific listed host above it.
    std::vector<std::string> named = webExtension.namedHosts();
    std::stable_sort(named.begin(), named.end(),
                     [](const std::string& a, const std::string& b) { return labels(a) < labels(b); });
    for (const auto& host : named) {
        const json* inherited = &catalog["generic"];
        for (size_t dot = host.find('.'); dot != std::string::npos; dot = host.find('.', dot + 1)) {
            if (auto it = hosts.find(host.substr(dot + 1)); it != hosts.end()) {
                inherited = &*it;
                break;
            }
        }
        json payload = topPagePayload(webExtension, host);
        if (payload != *inherited) hosts[host] = std::move(payload);
    }
    return catalog;
}

}  // namespace tessiva::extension
