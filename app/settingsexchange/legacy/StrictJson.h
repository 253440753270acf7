#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Typed reads of the older product's JSON: a member may be missing or null (absent), but
// one of another type makes the whole file unreadable (std::invalid_argument).
namespace tessiva::app::Legacy::StrictJson {

using Json = nlohmann::json;

[[noreturn]] void mismatch(const std::string& path, const char* expected);
// Present and not null.
const Json* present(const Json& object, const std::string& key);
int64_t toInt(const Json& value, const std::string& path);
std::optional<bool> optBool(const Json& object, const std::string& key, const std::string& path = {});
std::optional<int64_t> optInt(const Json& object, const std::string& key, const std::string& path = {});
std::optional<std::string> optString(const Json& object, const std::string& key, const std::string& path = {});
std::optional<std::vector<int64_t>> optInts(const Json& object, const std::string& key, const std::string& path = {});
std::optional<std::vector<std::string>> optStrings(const Json& object, const std::string& key,
                                                   const std::string& path = {});
// A string member holding JSON text, parsed; a text that is not JSON throws.
std::optional<Json> optNestedJson(const Json& object, const std::string& key);

}  // namespace tessiva::app::Legacy::StrictJson
