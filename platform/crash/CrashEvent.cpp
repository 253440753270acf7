/*
 * Converts a report between its JSON form and the typed fields of CrashEvent. Reading moves the
 * modelled members out of the JSON and leaves the others in rest; writing starts from rest and
 * lays the fields back over it.
 */
#include "platform/crash/CrashEvent.h"

#include <stdexcept>

namespace tessiva::crash {

nlohmann::json CrashEvent::serialize() const {
    // The fields are written after rest, so a field wins over a member of the same name in rest.
    nlohmann::json out = rest.is_object() ? rest : nlohmann::json::object();
    out["event_id"] = eventId;
    if (timestamp) out["timestamp"] = *timestamp;
    if (tags) out["tags"] = *tags;
    if (extra) out["extra"] = *extra;
    // The doubled braces make nlohmann::json build an object, {"id": ...}, from a list of key and
    // value pairs.
    if (userId) out["user"] = {{"id", *userId}};
    return out;
}

CrashEvent CrashEvent::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) throw std::runtime_error("a report is a JSON object");
    if (!json.contains("event_id") || !json["event_id"].is_string() || json["event_id"].get<std::string>().empty()) {
        throw std::runtime_error("a report needs a non-empty \"event_id\" text");
    }
    CrashEvent event;
    event.rest = json;
    event.eventId = json["event_id"].get<std::string>();
    // Modelled members are erased from rest so that each has one home. Otherwise tags cleared by
    // the before-send hook would come back from rest in serialize.
    event.rest.erase("event_id");
    if (json.contains("timestamp")) {
        if (!json["timestamp"].is_number()) throw std::runtime_error("\"timestamp\" must be a number");
        event.timestamp = json["timestamp"].get<double>();
        event.rest.erase("timestamp");
    }
    if (json.contains("tags")) {
        if (!json["tags"].is_object()) throw std::runtime_error("\"tags\" must be an object");
        std::map<std::string, std::string> tags;
        for (const auto& [key, value] : json["tags"].items()) {
            // One non-text value, such as a number, rejects the whole report and not just that
            // tag.
            if (!value.is_string()) throw std::runtime_error("tag \"" + key + "\" must be a text");
            tags[key] = value.get<std::string>();
        }
        event.tags = std::move(tags);
        event.rest.erase("tags");
    }
    if (json.contains("extra")) {
        if (!json["extra"].is_object()) throw std::runtime_error("\"extra\" must be an object");
        event.extra = json["extra"];
        event.rest.erase("extra");
    }
    if (json.contains("user")) {
        const auto& user = json["user"];
        if (!user.is_object() || (user.contains("id") && !user["id"].is_string())) {
            throw std::runtime_error("\"user\" must be an object with a text \"id\"");
        }
        if (user.contains("id")) event.userId = user["id"].get<std::string>();
        event.rest.erase("user");
    }
    return event;
}

// Gives nothing both when the event has no tags and when the key is missing; a tag with an empty
// value is returned as an empty text.
std::optional<std::string> CrashEvent::tag(const std::string& key) const {
    if (!tags) return std::nullopt;
    auto it = tags->find(key);
    if (it == tags->end()) return std::nullopt;
    return it->second;
}

}  // namespace tessiva::crash
