#pragma once

#include <nlohmann/json.hpp>

#include "engine/FilterRule.h"

namespace tessiva::engine {

// The keyed form of a rule: its field names as keys, absent optional fields left out,
// the action as its bare integer. The engine's files use the binary coding instead.
nlohmann::ordered_json toJson(const FilterRule& rule);
// Throws nlohmann::json::exception when a key is missing or has the wrong type.
FilterRule filterRuleFromJson(const nlohmann::json& json);

}  // namespace tessiva::engine
