/*
 * Turns the JSON text of the older configuration into optional fields, so the migration can tell
 * an absent value from a stored one. decodeConfiguration parses the root object once and hands it
 * to one helper for each nested shape. A state map or domain list of the wrong shape rejects the
 * whole file, while a custom-filter list that does not decode is dropped and the rest goes on.
 * stateKey turns the textual keys of the state maps into numbers.
 */
#include "app/settingsexchange/legacy/LegacyConfiguration.h"

#include <charconv>
#include <stdexcept>

#include "app/settingsexchange/legacy/StrictJson.h"
#include "shared/strings/JsonParseReason.h"

namespace tessiva::app::Legacy {
namespace {

using namespace StrictJson;

std::optional<std::map<int64_t, bool>> states(const Json& o, const std::string& key) {
    const auto nested = optNestedJson(o, key);
    if (!nested) return std::nullopt;
    const Json& inner = *nested;
    if (!inner.is_object()) mismatch(key, "an object of states");
    std::map<int64_t, bool> out;
    for (const auto& [k, state] : inner.items()) {
        if (!state.is_object()) mismatch(key, "an object of states");
        const auto enabled = optBool(state, "enabled");
        const auto id = stateKey(k);
        // An entry whose key is not a number, or that has no flag, is left out without failing the
        // rest. "5" and "+5" land on the same id, and the one visited later wins.
        if (id && enabled) out[*id] = *enabled;
    }
    return out;
}

std::optional<std::vector<std::string>> domains(const Json& o, const std::string& key) {
    const auto nested = optNestedJson(o, key);
    if (!nested) return std::nullopt;
    const Json& inner = *nested;
    if (!inner.is_array()) mismatch(key, "an array of strings");
    std::vector<std::string> out;
    for (const auto& e : inner) {
        if (!e.is_string()) mismatch(key, "an array of strings");
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Throws on an element that is not an object, which makes customFilters give up the list. `rules`
// stays unset because the rule texts are not in the element but under a root key.
CustomFilter customFilter(const Json& e) {
    if (!e.is_object()) throw std::invalid_argument("custom filter is not an object");
    CustomFilter f;
    f.filterId = optInt(e, "filterId");
    f.groupId = optInt(e, "groupId");
    f.name = optString(e, "name");
    f.description = optString(e, "description");
    f.homepage = optString(e, "homepage");
    f.version = optString(e, "version");
    f.timeUpdated = optString(e, "timeUpdated");
    f.displayNumber = optInt(e, "displayNumber");
    f.languages = optStrings(e, "languages");
    f.expires = optString(e, "expires");
    f.subscriptionUrl = optString(e, "subscriptionUrl");
    f.tags = optInts(e, "tags");
    f.loaded = optBool(e, "loaded");
    f.enabled = optBool(e, "enabled");
    f.customUrl = optString(e, "customUrl");
    f.rulesCount = optInt(e, "rulesCount");
    f.trusted = optBool(e, "trusted");
    f.lastUpdateTime = optString(e, "lastUpdateTime");
    f.lastCheckTime = optInt(e, "lastCheckTime");
    return f;
}

// The list, or nothing when its text does not decode as one.
std::optional<std::vector<CustomFilter>> customFilters(const Json& o) {
    const auto text = optString(o, "custom_filters");
    if (!text) return std::nullopt;
    std::vector<CustomFilter> out;
    // One bad element costs the entire list, because the handler covers the parse and each
    // customFilter call.
    try {
        const Json inner = Json::parse(*text);
        if (!inner.is_array()) return std::nullopt;
        for (const auto& e : inner) out.push_back(customFilter(e));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Has to run before the next loop, which dereferences filterId without a check.
    std::erase_if(out, [](const CustomFilter& f) { return !f.filterId; });
    // Filter 1001 takes its rules from the root key "filter_1001". The lookup is outside the try
    // block, so an exception from it is not swallowed with the list.
    for (auto& f : out) f.rules = optStrings(o, "filter_" + std::to_string(*f.filterId));
    return out;
}

}  // namespace

std::optional<int64_t> stateKey(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::string_view digits = key;
    bool negative = false;
    if (digits[0] == '+' || digits[0] == '-') {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Only one sign is taken off above, so "+-5" and "--5" fail here.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // std::from_chars accepts a minus sign but no plus, so "+5" is parsed as "5" and "-5" as "-5".
    const std::string text = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow shows up in ec: 9223372036854775807 is read, one more is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Configuration decodeConfiguration(std::string_view bytes) {
    Json root;
    try {
        root = Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& e) {
        throw std::invalid_argument("The data isn't valid JSON: " + jsonParseReason(e));
    }
    if (!root.is_object()) throw std::invalid_argument("The configuration is not a JSON object");
    Configuration c;
    c.clientId = optString(root, "client-id");
    c.appVersion = optString(root, "app-version");
    c.groupsState = states(root, "groups-state");
    c.filtersState = states(root, "filters-state");
    c.customFilters = customFilters(root);
    UserRulesConfig rules;
    rules.enabled = optBool(root, "userrules-enabled");
    rules.userFilterRules = optStrings(root, "filter_0");
    rules.defaultAllowlistMode = optBool(root, "default-allowlist-mode");
    rules.allowlistEnabled = optBool(root, "allowlist-enabled");
    rules.whiteListDomains = domains(root, "white-list-domains");
    rules.blockListDomains = domains(root, "block-list-domains");
    // Set even when none of its keys occurs; the defaults for missing values are picked later, by
    // the mapper.
    c.userRules = rules;
    c.verboseLogging = optBool(root, "verbose-logging");
    c.brakvelDisabled = optBool(root, "brakvel-disabled");
    c.showTrayIcon = optBool(root, "show-tray-icon");
    c.launchAtLogin = optBool(root, "launch-at-login");
    c.allowAcceptableAds = optBool(root, "allow-acceptable-ads");
    return c;
}

}  // namespace tessiva::app::Legacy
