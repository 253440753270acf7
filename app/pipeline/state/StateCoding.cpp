/*
 * Helpers for reading and writing blocker states as JSON. The readers check the shape of a value
 * before using it and throw StateDecodingError, a std::runtime_error, when a key is missing or the
 * type is wrong.
 */
#include "app/pipeline/state/StateCoding.h"

namespace tessiva::app::coding {

using Kind = StateDecodingError::Kind;

void requireObject(const nlohmann::json& j, std::string_view type) {
    if (!j.is_object()) throw StateDecodingError(Kind::typeMismatch, "Expected to decode " + std::string(type) + " but found " + j.type_name());
}

// The reference points into j and is valid only while j lives unchanged. A key holding null counts
// as present.
const nlohmann::json& requiredValue(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end()) throw StateDecodingError(Kind::keyNotFound, std::string("No value associated with key ") + key);
    return *it;
}

int64_t requiredInteger(const nlohmann::json& j, const char* key) {
    const auto& v = requiredValue(j, key);
    // Checked first because get would quietly convert a float: 5 passes, while 5.0 and "5" are
    // refused.
    if (!v.is_number_integer()) {
        throw StateDecodingError(Kind::typeMismatch, std::string("Expected to decode Int for key ") + key);
    }
    return v.get<int64_t>();
}

std::optional<std::string> optionalText(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
        throw StateDecodingError(Kind::typeMismatch, std::string("Expected to decode String for key ") + key);
    }
    return it->get<std::string>();
}

std::pair<std::string, const nlohmann::json*> decodeCase(const nlohmann::json& j, std::string_view type,
                                                         std::initializer_list<std::string_view> cases) {
    requireObject(j, type);
    std::optional<std::pair<std::string, const nlohmann::json*>> found;
    int matches = 0;
    // Walks all keys instead of stopping at the first hit, so an object naming two cases is
    // refused just like one naming none.
    for (auto it = j.begin(); it != j.end(); ++it) {
        for (auto name : cases) {
            if (it.key() == name) {
                ++matches;
                // Points into j, so the caller must keep j alive while using the payload.
                found.emplace(it.key(), &*it);
            }
        }
    }
    if (matches != 1) {
        throw StateDecodingError(Kind::typeMismatch, "Invalid number of keys found, expected one.");
    }
    if (!found->second->is_object()) {
        throw StateDecodingError(Kind::typeMismatch, "Expected to decode the payload of " + found->first + " as an object");
    }
    return *found;
}

nlohmann::json encodeCase(std::string_view name, const std::optional<std::string>& payload, bool hasPayload) {
    nlohmann::json inner = nlohmann::json::object();
    if (hasPayload && payload) inner["_0"] = *payload;
    // nlohmann reads a braced list of string-and-value pairs as an object, so this is {"name":
    // inner} and not an array.
    return nlohmann::json{{std::string(name), inner}};
}

}  // namespace tessiva::app::coding
