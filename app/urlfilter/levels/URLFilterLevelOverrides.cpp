/*
 * Decodes developer overrides from JSON and merges them into the level table. Decoding is all or
 * nothing: one bad value in any level discards the overrides of all levels. Absent and null
 * members stay unset, and merging then keeps the table's own value for them.
 */
#include "app/urlfilter/levels/URLFilterLevelOverrides.h"

#include "app/core/urlschemes/UrlComponents.h"

namespace tessiva::app {

namespace {

// Missing and null members are absent; any other non-string fails the whole decode.
bool readText(const nlohmann::json& object, const char* member, bool mustBeURL, std::optional<std::string>& out) {
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto text = it->get<std::string>();
    // The text only has to parse as a URL; the stricter host-only rule of the servers file is not
    // applied, so an override may carry a path.
    if (mustBeURL && !UrlComponents::parse(text)) return false;
    out = std::move(text);
    return true;
}

// Fills a local level first, so `out` is untouched on failure. An object without known members,
// such as {"safe": {}}, still gives a level, but one with nothing set, for which merge() returns
// false.
bool readLevel(const nlohmann::json& object, const char* member, std::optional<URLFilterLevelOverrides::Level>& out) {
    auto it = object.find(member);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_object()) return false;
    URLFilterLevelOverrides::Level level;
    if (!readText(*it, "pir_server_url", true, level.pirServerURL) ||
        !readText(*it, "pir_privacy_pass_issuer_url", true, level.pirPrivacyPassIssuerURL) ||
        !readText(*it, "pir_authentication_token", false, level.pirAuthenticationToken) ||
        !readText(*it, "bloom_params_url", true, level.bloomParamsURL))
        return false;
    out = std::move(level);
    return true;
}

}  // namespace

const std::optional<URLFilterLevelOverrides::Level>& URLFilterLevelOverrides::level(URLFilterProtectionLevel level) const {
    switch (level) {
        case URLFilterProtectionLevel::safe: return safe;
        case URLFilterProtectionLevel::family: return family;
        // Leaves the switch for the return below, which also covers a value outside the
        // enumeration.
        case URLFilterProtectionLevel::essential: break;
    }
    return essential;
}

std::optional<URLFilterLevelOverrides> URLFilterLevelOverrides::decode(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    URLFilterLevelOverrides overrides;
    if (!readLevel(value, "essential", overrides.essential) || !readLevel(value, "safe", overrides.safe) ||
        !readLevel(value, "family", overrides.family))
        return std::nullopt;
    return overrides;
}

std::optional<URLFilterLevelOverrides> URLFilterLevelOverrides::loadDevConfigOverrides(DeveloperConfig& config) {
    auto value = config.object(DevConfigProperty::urlFilterLevelOverrides);
    if (!value) return std::nullopt;
    return decode(*value);
}

bool URLFilterLevelOverrides::merge(const std::optional<Level>& overrides, URLFilterProtectionLevel level,
                                    URLFilterLevelTable& table) {
    // Overrides change existing entries only; a level missing from the table is not added.
    auto it = table.find(level);
    if (!overrides || it == table.end()) return false;
    URLFilterLevelConfiguration entry = it->second;
    bool any = false;
    // The comma puts both assignments under the one condition. `any` records that a value was
    // supplied, even when it equals the one already in the table.
    if (overrides->pirServerURL) entry.pirServerURL = *overrides->pirServerURL, any = true;
    if (overrides->pirPrivacyPassIssuerURL) entry.pirPrivacyPassIssuerURL = *overrides->pirPrivacyPassIssuerURL, any = true;
    if (overrides->pirAuthenticationToken) entry.pirAuthenticationToken = *overrides->pirAuthenticationToken, any = true;
    if (overrides->bloomParamsURL) entry.bloomParamsURL = *overrides->bloomParamsURL, any = true;
    it->second = std::move(entry);
    return any;
}

}  // namespace tessiva::app
