#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessiva::app {

// The URL filter's protection levels; the raw value is what the shared keychain stores.
enum class URLFilterProtectionLevel : int { essential = 0, safe = 1, family = 2 };

inline constexpr std::array<URLFilterProtectionLevel, 3> kAllURLFilterProtectionLevels = {
    URLFilterProtectionLevel::essential, URLFilterProtectionLevel::safe, URLFilterProtectionLevel::family};

// The level of a raw value 0, 1 or 2; nothing for any other number.
std::optional<URLFilterProtectionLevel> urlFilterProtectionLevel(int64_t rawValue);
// The stored level number as a level: 1 safe, 2 family, anything else essential.
URLFilterProtectionLevel storedURLFilterProtectionLevel(int64_t storedNumber);
// "essential", "safe", "family": the PIR database name and the overrides member name.
std::string_view name(URLFilterProtectionLevel level);

// Coded as the integer raw value; decoding refuses numbers that name no level.
void to_json(nlohmann::json& json, URLFilterProtectionLevel level);
void from_json(const nlohmann::json& json, URLFilterProtectionLevel& level);

}  // namespace tessiva::app
