/*
 * Converts a rule to a JSON object and back, field by field under the same keys. Optional fields
 * pass through a pair of helpers: an empty one is left out on writing, and a missing or null key
 * reads as empty. The remaining fields are written even when they hold nothing and are required on
 * reading.
 */
#include "engine/FilterRuleJson.h"

namespace tessiva::engine {

namespace {

template <typename T>
void putOptional(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Only absence and null count as empty: a present value of another type still makes get throw, so
// a malformed field is not mistaken for an unset one.
template <typename T>
std::optional<T> getOptional(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

}  // namespace

nlohmann::ordered_json toJson(const FilterRule& rule) {
    // ordered_json keeps insertion order, so the order of these statements is the order of the
    // keys in the output.
    nlohmann::ordered_json json;
    json["action"] = rule.action.rawValue;
    json["urlPattern"] = rule.urlPattern;
    putOptional(json, "urlRegex", rule.urlRegex);
    putOptional(json, "thirdParty", rule.thirdParty);
    putOptional(json, "subdocument", rule.subdocument);
    putOptional(json, "pathRegex", rule.pathRegex);
    json["priority"] = rule.priority;
    json["permittedDomains"] = rule.permittedDomains;
    json["restrictedDomains"] = rule.restrictedDomains;
    putOptional(json, "cosmeticContent", rule.cosmeticContent);
    return json;
}

FilterRule filterRuleFromJson(const nlohmann::json& json) {
    FilterRule rule;
    rule.action = Action(json.at("action").get<std::int64_t>());
    rule.urlPattern = json.at("urlPattern").get<std::string>();
    rule.urlRegex = getOptional<std::string>(json, "urlRegex");
    rule.thirdParty = getOptional<bool>(json, "thirdParty");
    rule.subdocument = getOptional<bool>(json, "subdocument");
    rule.pathRegex = getOptional<std::string>(json, "pathRegex");
    rule.priority = json.at("priority").get<std::uint8_t>();
    rule.permittedDomains = json.at("permittedDomains").get<std::vector<std::string>>();
    rule.restrictedDomains = json.at("restrictedDomains").get<std::vector<std::string>>();
    rule.cosmeticContent = getOptional<std::string>(json, "cosmeticContent");
    return rule;
}

}  // namespace tessiva::engine
