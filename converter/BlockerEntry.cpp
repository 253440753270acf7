/*
 * Turns a rule's trigger and action into keyed JSON objects and back, with the put and take
 * helpers handling the fields that may be absent. The conversions for a whole entry reach those of
 * its two parts through the JSON library, which finds the overloads by type. description() runs
 * the same encoding and then reads the text again to have the keys sorted.
 */
#include "converter/BlockerEntry.h"

#include <nlohmann/json.hpp>

#include "converter/StringUtils.h"

namespace tessiva::converter {

namespace {

template <class T>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
    if (value) json[key] = *value;
}

// Leaves the value as it was when the key is missing, so the callers clear their struct first. A
// value of the wrong type throws from get.
template <class T>
void take(const nlohmann::ordered_json& json, const char* key, std::optional<T>& value) {
    const auto found = json.find(key);
    if (found == json.end()) return;
    value = found->template get<T>();
}

void put(nlohmann::ordered_json& json, const char* key, const OptionalStrings& value) {
    if (value) json[key] = *value;
}

void take(const nlohmann::ordered_json& json, const char* key, OptionalStrings& value) {
    const auto found = json.find(key);
    if (found == json.end()) return;
    value = found->get<std::vector<std::string>>();
}

}  // namespace

// ordered_json keeps insertion order, so the order of these calls is the order of the keys in the
// text.
void to_json(nlohmann::ordered_json& json, const BlockerEntry::Trigger& t) {
    json = nlohmann::ordered_json::object();
    put(json, "if-domain", t.ifDomain);
    put(json, "if-frame-url", t.ifFrameUrl);
    put(json, "url-filter", t.urlFilter);
    put(json, "unless-domain", t.unlessDomain);
    put(json, "unless-frame-url", t.unlessFrameUrl);
    put(json, "load-type", t.loadType);
    put(json, "resource-type", t.resourceType);
    put(json, "request-method", t.requestMethod);
    put(json, "url-filter-is-case-sensitive", t.caseSensitive);
    put(json, "load-context", t.loadContext);
}

void from_json(const nlohmann::ordered_json& json, BlockerEntry::Trigger& t) {
    // find() on an array or a string reports nothing found, so without this check such a trigger
    // would decode as one with no conditions.
    if (!json.is_object()) throw nlohmann::ordered_json::type_error::create(302, "trigger must be an object", &json);
    t = {};
    take(json, "if-domain", t.ifDomain);
    take(json, "if-frame-url", t.ifFrameUrl);
    take(json, "url-filter", t.urlFilter);
    take(json, "unless-domain", t.unlessDomain);
    take(json, "unless-frame-url", t.unlessFrameUrl);
    take(json, "load-type", t.loadType);
    take(json, "resource-type", t.resourceType);
    take(json, "request-method", t.requestMethod);
    take(json, "url-filter-is-case-sensitive", t.caseSensitive);
    take(json, "load-context", t.loadContext);
}

void to_json(nlohmann::ordered_json& json, const BlockerEntry::Action& a) {
    json = nlohmann::ordered_json::object();
    json["type"] = a.type;
    put(json, "selector", a.selector);
}

void from_json(const nlohmann::ordered_json& json, BlockerEntry::Action& a) {
    a = {};
    // at() throws for a missing key and for a value that is no object, so this needs no check of
    // its own.
    a.type = json.at("type").get<std::string>();
    take(json, "selector", a.selector);
}

void to_json(nlohmann::ordered_json& json, const BlockerEntry& e) {
    json = nlohmann::ordered_json::object();
    json["trigger"] = e.trigger;
    json["action"] = e.action;
}

void from_json(const nlohmann::ordered_json& json, BlockerEntry& e) {
    e.trigger = json.at("trigger").get<BlockerEntry::Trigger>();
    e.action = json.at("action").get<BlockerEntry::Action>();
}

std::string BlockerEntry::description() const {
    // A std::map-backed json sorts its keys.
    try {
        // dump() throws on text that is not UTF-8, and the handler below turns that into "{}".
        const nlohmann::json sorted = nlohmann::json::parse(nlohmann::ordered_json(*this).dump());
        std::string text = sorted.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
        return isValidUTF8(text) ? text : "{}";
    } catch (const nlohmann::json::exception&) {
        return "{}";
    }
}

}  // namespace tessiva::converter
