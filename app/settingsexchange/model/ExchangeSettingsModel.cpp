/*
 * Carries preferences and filters between three forms: the JSON of an archive item, typed structs
 * with optional fields, and the records the application works with (a preference dictionary or a
 * FilterDTO). Preferences are read strictly, so a present key of the wrong type throws. Filters
 * are read leniently: only a missing integer id or missing metadata throws, and other unusable
 * fields stay unset or take a default. On the way out, unset optionals are left out of JSON and
 * preference dictionaries.
 */
#include "app/settingsexchange/model/ExchangeSettingsModel.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/settingsexchange/model/ExchangeError.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

using platform::PreferenceArray;
using platform::PreferenceValue;

namespace {

// Calls itself for array elements and goes through preferenceDictionaryFromJson() for objects, so
// a null at whatever depth throws and the whole conversion fails.
PreferenceValue preferenceFromJson(const Json& v) {
    switch (v.type()) {
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<int64_t>();
        // Parsed non-negative integers arrive here. Up to INT64_MAX they stay integers;
        // 9223372036854775808 is one too large and becomes a real number, which readInt() then
        // refuses.
        case Json::value_t::number_unsigned: {
            const auto u = v.get<uint64_t>();
            if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
            return static_cast<double>(u);
        }
        case Json::value_t::number_float: return v.get<double>();
        case Json::value_t::string: return v.get<std::string>();
        case Json::value_t::array: {
            PreferenceArray out;
            for (const auto& e : v) out.push_back(preferenceFromJson(e));
            return out;
        }
        case Json::value_t::object: return preferenceDictionaryFromJson(v);
        default: throw std::invalid_argument("Property list invalid for format: a null value");
    }
}

// A null progress means the work cannot be cancelled. Callers check once on entry, before reading
// or building anything.
void throwIfCancelled(const Progress* progress) {
    if (progress && progress->isCancelled()) throw ExchangeSettingsModelError(ExchangeSettingsModelError::Case::canceled);
}

// An absent key leaves `out` unset, which is different from false. No conversion is tried, so the
// integer 1 throws.
void readBool(const PreferenceDictionary& d, const char* key, std::optional<bool>& out) {
    const auto it = d.find(key);
    if (it == d.end()) return;
    if (!it->second.is<bool>()) throw std::invalid_argument(std::string("Expected to decode Bool for key ") + key);
    out = *it->second.get<bool>();
}

// An absent key leaves `out` unset. 3.0 is taken as 3, while 2.5 throws. The lower bound, -2^63,
// is allowed and the upper, 2^63, is not: INT64_MAX has no exact double, and casting 2^63 itself
// would overflow.
void readInt(const PreferenceDictionary& d, const char* key, std::optional<int64_t>& out) {
    const auto it = d.find(key);
    if (it == d.end()) return;
    if (const auto* i = it->second.get<int64_t>()) {
        out = *i;
        return;
    }
    // A whole real number in range decodes as an integer, as a property list decoder does.
    if (const auto* r = it->second.get<double>(); r && std::isfinite(*r) && std::trunc(*r) == *r &&
                                                   *r >= -9.2233720368547758e18 && *r < 9.2233720368547758e18) {
        out = static_cast<int64_t>(*r);
        return;
    }
    throw std::invalid_argument(std::string("Expected to decode Int64 for key ") + key);
}

// An unset optional adds no key, so the reader of the dictionary can tell "not given" from false
// or 0.
template <class T>
void put(PreferenceDictionary& d, const char* key, const std::optional<T>& v) {
    if (v) d[key] = PreferenceValue(*v);
}

template <class T>
void put(Json& j, const char* key, const std::optional<T>& v) {
    if (v) j[key] = *v;
}

// The value under `key` when it has the wanted JSON kind.
const Json* member(const Json& j, const char* key) {
    // Only presence is tested here, with null for an absent key; the jsonInt(), jsonString() and
    // jsonBool() helpers check the kind and accept that null.
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
}

// Stricter than readInt(): 5.0 is a float in JSON and gives none. So does an unsigned value above
// INT64_MAX, which would otherwise turn negative.
std::optional<int64_t> jsonInt(const Json* v) {
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<int64_t>();
}

std::optional<std::string> jsonString(const Json* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> jsonBool(const Json* v) {
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

}  // namespace

std::string lowercasedFirstLetter(const std::string& text) {
    if (text.empty()) return text;
    std::string out = text;
    // std::tolower is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast to unsigned char.
    out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

PreferenceDictionary preferenceDictionaryFromJson(const Json& object) {
    PreferenceDictionary out;
    if (!object.is_object()) throw std::invalid_argument("Property list invalid for format: not a dictionary");
    for (const auto& [key, value] : object.items()) out[key] = preferenceFromJson(value);
    return out;
}

namespace ExchangeSettingsModel {

// fromDict(), toEntity() and toJson() name their keys themselves and do not consult this set, so a
// new preference has to be added in all four places.
const std::set<std::string>& Preferences::allKeys() {
    static const std::set<std::string> keys = {
        "protectionEnabled",     "advancedBlocking", "advancedRules",     "brakvelExtra",
        "launchOnStartup",       "showSafariToolbarBadge", "quitOption",  "showInMenuBar",
        "autoFiltersUpdate",     "realTimeFiltersUpdate",  "languageSpecific"};
    return keys;
}

// Reading stops at the first key of a wrong type, and since `p` is local, the caller gets no
// half-filled result.
Preferences Preferences::fromDict(const PreferenceDictionary& d, const Progress* progress) {
    throwIfCancelled(progress);
    Preferences p;
    readBool(d, "protectionEnabled", p.protectionEnabled);
    readBool(d, "advancedBlocking", p.advancedBlocking);
    readBool(d, "advancedRules", p.advancedRules);
    readBool(d, "brakvelExtra", p.brakvelExtra);
    readBool(d, "launchOnStartup", p.launchOnStartup);
    readBool(d, "showSafariToolbarBadge", p.showSafariToolbarBadge);
    readInt(d, "quitOption", p.quitOption);
    readBool(d, "showInMenuBar", p.showInMenuBar);
    readBool(d, "autoFiltersUpdate", p.autoFiltersUpdate);
    readBool(d, "realTimeFiltersUpdate", p.realTimeFiltersUpdate);
    readBool(d, "languageSpecific", p.languageSpecific);
    return p;
}

PreferenceDictionary Preferences::toEntity(const Progress* progress) const {
    throwIfCancelled(progress);
    PreferenceDictionary d;
    put(d, "protectionEnabled", protectionEnabled);
    put(d, "advancedBlocking", advancedBlocking);
    put(d, "advancedRules", advancedRules);
    put(d, "brakvelExtra", brakvelExtra);
    put(d, "launchOnStartup", launchOnStartup);
    put(d, "showSafariToolbarBadge", showSafariToolbarBadge);
    put(d, "quitOption", quitOption);
    put(d, "showInMenuBar", showInMenuBar);
    put(d, "autoFiltersUpdate", autoFiltersUpdate);
    put(d, "realTimeFiltersUpdate", realTimeFiltersUpdate);
    put(d, "languageSpecific", languageSpecific);
    return d;
}

// Json is an ordered type that keeps insertion order, so the order of these calls is the order of
// the keys in the written text.
Json Preferences::toJson() const {
    Json j = Json::object();
    put(j, "protectionEnabled", protectionEnabled);
    put(j, "advancedBlocking", advancedBlocking);
    put(j, "advancedRules", advancedRules);
    put(j, "brakvelExtra", brakvelExtra);
    put(j, "launchOnStartup", launchOnStartup);
    put(j, "showSafariToolbarBadge", showSafariToolbarBadge);
    put(j, "quitOption", quitOption);
    put(j, "showInMenuBar", showInMenuBar);
    put(j, "autoFiltersUpdate", autoFiltersUpdate);
    put(j, "realTimeFiltersUpdate", realTimeFiltersUpdate);
    put(j, "languageSpecific", languageSpecific);
    return j;
}

BlockingFilter BlockingFilter::fromDict(const ExchangePayload& payload) {
    // A dto takes precedence: when one is present, `values` is not looked at.
    if (!payload.empty() && payload.dto) return fromDto(*payload.dto);
    const auto& d = payload.values;
    const auto id = payload.filterId();
    // The id is the one field without a fallback. An id given as text, as 5.0 or above INT64_MAX
    // counts as missing, and the failure is logged before it is thrown.
    if (payload.empty() || !id) {
        const ExchangeSettingsModelError error(ExchangeSettingsModelError::Case::entityCasting);
        LogError("BlockingFilter.init(dict:progress:): " + error.description());
        throw error;
    }
    BlockingFilter f;
    f.filterId = *id;
    if (const Json* v = member(d, "updateTime"); v && v->is_number()) f.updateTime = v->get<double>();
    f.version = jsonString(member(d, "version"));
    // A missing or non-boolean "enabled" turns into false here, whereas a rule without the flag
    // below counts as enabled.
    f.enabled = jsonBool(member(d, "enabled")).value_or(false);
    f.custom = jsonBool(member(d, "custom"));
    f.displayNumber = jsonInt(member(d, "displayNumber"));
    f.groupId = jsonInt(member(d, "groupId"));
    f.name = jsonString(member(d, "name"));
    f.descr = jsonString(member(d, "descr"));
    f.homepage = jsonString(member(d, "homepage"));
    f.expires = jsonInt(member(d, "expires"));
    f.subscriptionUrl = jsonString(member(d, "subscriptionUrl"));
    f.trusted = jsonBool(member(d, "trusted"));
    // All or nothing: ["en", 5] leaves `langs` unset instead of keeping "en". An empty array
    // passes all_of and gives an empty list.
    if (const Json* v = member(d, "langs"); v && v->is_array() &&
                                            std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_string(); })) {
        f.langs = v->get<std::vector<std::string>>();
    }
    f.installed = jsonBool(member(d, "installed"));
    // One element that is not an object leaves `rules` unset as a whole, while an object without a
    // text "ruleText" is skipped on its own. So [{"ruleText": "a"}, {"enabled": false}] yields the
    // single enabled rule "a", and ["a"] yields no list.
    if (const Json* v = member(d, "rules"); v && v->is_array() &&
                                            std::all_of(v->begin(), v->end(), [](const Json& e) { return e.is_object(); })) {
        std::vector<Rule> rules;
        for (const auto& element : *v) {
            const auto text = jsonString(member(element, "ruleText"));
            if (!text) continue;
            rules.push_back(Rule{*text, jsonBool(member(element, "enabled")).value_or(true)});
        }
        f.rules = std::move(rules);
    }
    return f;
}

// Some fields change name on the way: timeUpdated becomes updateTime, summary becomes descr and
// url becomes subscriptionUrl. toEntity() maps them back, so the two have to change together.
BlockingFilter BlockingFilter::fromDto(const FilterDTO& dto) {
    if (!dto.meta) {
        const ExchangeSettingsModelError error(ExchangeSettingsModelError::Case::entityCasting);
        LogError("BlockingFilter.init(dto:progress:): " + error.description());
        throw error;
    }
    const FilterMetaDTO& m = *dto.meta;
    BlockingFilter f;
    f.filterId = m.filterId;
    f.updateTime = m.timeUpdated;
    f.version = m.version;
    f.enabled = m.isEnabled;
    f.custom = m.isCustom;
    f.displayNumber = m.displayNumber;
    f.groupId = m.groupId;
    f.name = m.name;
    f.descr = m.summary;
    f.homepage = m.homepage;
    f.expires = m.expires;
    f.subscriptionUrl = m.url;
    f.tags = m.tags;
    f.trusted = m.isTrusted;
    f.langs = m.languages;
    f.installed = m.isInstalled;
    // The list is set even when the dto has no rules, so toJson() then writes an empty "rules"
    // array instead of leaving the key out.
    std::vector<Rule> rules;
    if (dto.rules) {
        for (const auto& r : *dto.rules) rules.push_back(Rule{r.ruleText, r.isEnabled});
    }
    f.rules = std::move(rules);
    return f;
}

// The metadata is always filled in, so fromDto() accepts the result.
FilterDTO BlockingFilter::toEntity() const {
    FilterMetaDTO m;
    m.filterId = filterId;
    m.timeUpdated = updateTime;
    m.version = version;
    m.isEnabled = enabled;
    m.isCustom = custom;
    m.displayNumber = displayNumber;
    m.groupId = groupId;
    m.name = name;
    m.summary = descr;
    m.homepage = homepage;
    m.expires = expires;
    m.url = subscriptionUrl;
    m.tags = tags;
    m.isTrusted = trusted;
    m.languages = langs;
    m.isInstalled = installed;
    // Unset rules and an empty list both come out as an empty list, so that difference does not
    // survive a trip through the dto.
    std::vector<FilterRuleDTO> out;
    if (rules) {
        for (const auto& r : *rules) out.push_back(FilterRuleDTO{r.ruleText, r.enabled});
    }
    return FilterDTO{m, std::move(out)};
}

Json BlockingFilter::toJson() const {
    Json j = Json::object();
    // Written without a condition, because fromDict() rejects an item that has no integer
    // "filterId".
    j["filterId"] = filterId;
    put(j, "updateTime", updateTime);
    put(j, "version", version);
    put(j, "enabled", enabled);
    put(j, "custom", custom);
    put(j, "displayNumber", displayNumber);
    put(j, "groupId", groupId);
    put(j, "name", name);
    put(j, "descr", descr);
    put(j, "homepage", homepage);
    put(j, "expires", expires);
    put(j, "subscriptionUrl", subscriptionUrl);
    put(j, "tags", tags);
    put(j, "trusted", trusted);
    put(j, "langs", langs);
    // Unset rules leave the key out, while an empty list is written as []; fromDict() reads the
    // two back as different states.
    if (rules) {
        Json list = Json::array();
        for (const auto& r : *rules) {
            Json rule = Json::object();
            // Both fields are written for each rule, so a disabled rule does not fall back to
            // fromDict()'s default of enabled.
            rule["ruleText"] = r.ruleText;
            rule["enabled"] = r.enabled;
            list.push_back(std::move(rule));
        }
        j["rules"] = std::move(list);
    }
    put(j, "installed", installed);
    return j;
}

}  // namespace ExchangeSettingsModel

}  // namespace tessiva::app
