/*
 * Reads and edits the tags and extra data of a crash event and turns events into JSON text and
 * back. Both conversions report failure as an empty result with a log line, so callers need no
 * exception handling for malformed data.
 */
#include "app/support/crash/CrashEventOperations.h"

#include "shared/logger/Logger.h"
#include "shared/strings/Sha1.h"

namespace tessiva::app {

bool isComponentCrash(const CrashEvent& event) {
    const auto component = event.tag("component");
    return component && !component->empty();
}

void setComment(CrashEvent& event, const std::string& comment, const std::string& email) {
    addExtra(event, nlohmann::json{{"Comment", comment}});
    // Only the hash enters the event, not the address itself; a later call replaces both the
    // comment and the hash.
    addTags(event, {{"email_hash", email.empty() ? std::string("none") : sha1(email)}});
}

void addExtra(CrashEvent& event, const nlohmann::json& values) {
    nlohmann::json merged = event.extra.value_or(nlohmann::json::object());
    // The merge is one level deep: a nested object under an existing key is replaced whole.
    for (const auto& [key, value] : values.items()) merged[key] = value;
    event.extra = std::move(merged);
}

void addTags(CrashEvent& event, const std::map<std::string, std::string>& tags) {
    auto merged = event.tags.value_or(std::map<std::string, std::string>{});
    for (const auto& [key, value] : tags) merged[key] = value;
    event.tags = std::move(merged);
}

std::optional<std::string> jsonData(const CrashEvent& event) {
    const auto json = event.serialize();
    if (!json.is_object()) {
        LogError("Dictionary is not a valid JSON object.");
        return std::nullopt;
    }
    // dump throws on text that is not valid UTF-8, which a crash event may well carry.
    try {
        return json.dump();
    } catch (const std::exception& error) {
        LogError(std::string("Internal error while serializing JSON: ") + error.what());
        return std::nullopt;
    }
}

std::optional<CrashEvent> eventFrom(const std::string& bytes) {
    // Covers both malformed JSON and well-formed JSON of the wrong shape, such as {"tags":1}.
    try {
        return CrashEvent::fromJson(nlohmann::json::parse(bytes));
    } catch (const std::exception& error) {
        LogError(std::string("Failed to decode the crash event from JSON: ") + error.what());
        return std::nullopt;
    }
}

}  // namespace tessiva::app
