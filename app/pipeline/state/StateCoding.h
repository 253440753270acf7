#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace tessiva::app {

// Decoding of the stored blocker states: what the decoder of the persisted form
// reports when a key is missing or a value has the wrong type.
class StateDecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, typeMismatch };
    StateDecodingError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

namespace coding {

void requireObject(const nlohmann::json& j, std::string_view type);
int64_t requiredInteger(const nlohmann::json& j, const char* key);
// Missing or null: absent.
std::optional<std::string> optionalText(const nlohmann::json& j, const char* key);
const nlohmann::json& requiredValue(const nlohmann::json& j, const char* key);

// An enumeration case: an object with exactly one key that names a case; its value
// must be an object. Keys that name no case are ignored.
std::pair<std::string, const nlohmann::json*> decodeCase(const nlohmann::json& j, std::string_view type,
                                                         std::initializer_list<std::string_view> cases);

// {"case":{}} or, with a payload, {"case":{"_0":"text"}} ("_0" left out when absent).
nlohmann::json encodeCase(std::string_view name, const std::optional<std::string>& payload = std::nullopt,
                          bool hasPayload = false);

}  // namespace coding
}  // namespace tessiva::app
