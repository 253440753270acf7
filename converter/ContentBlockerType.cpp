/*
 * Stores a blocker type in JSON as its bare number and checks the range when reading it back.
 */
#include "converter/ContentBlockerType.h"

#include <nlohmann/json.hpp>

namespace tessiva::converter {

void to_json(nlohmann::json& json, ContentBlockerType type) { json = ContentBlockerTypes::rawValue(type); }

void from_json(const nlohmann::json& json, ContentBlockerType& type) {
    const auto parsed = ContentBlockerTypes::fromRawValue(json.get<long long>());
    // A string fails one step earlier, in get, with a type_error.
    if (!parsed) throw nlohmann::json::out_of_range::create(401, "not a content blocker: " + json.dump(), &json);
    type = *parsed;
}

}  // namespace tessiva::converter
