#pragma once

#include <array>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace tessiva::converter {

// The six content blockers; the raw value is the stored and encoded form.
enum class ContentBlockerType : int {
    general = 0,
    privacy = 1,
    socialWidgetsAndAnnoyances = 2,
    other = 3,
    custom = 4,
    security = 5,
};

namespace ContentBlockerTypes {

inline constexpr std::array<ContentBlockerType, 6> allCases{
    ContentBlockerType::general, ContentBlockerType::privacy, ContentBlockerType::socialWidgetsAndAnnoyances,
    ContentBlockerType::other,   ContentBlockerType::custom,  ContentBlockerType::security};

// Nothing for a raw value outside 0 to 5.
constexpr std::optional<ContentBlockerType> fromRawValue(long long raw) {
    if (raw < 0 || raw > 5) return std::nullopt;
    return static_cast<ContentBlockerType>(raw);
}

constexpr int rawValue(ContentBlockerType type) { return static_cast<int>(type); }

}  // namespace ContentBlockerTypes

// Encoded as its raw value; decoding a number outside 0 to 5 throws
// nlohmann::json::out_of_range.
void to_json(nlohmann::json& json, ContentBlockerType type);
void from_json(const nlohmann::json& json, ContentBlockerType& type);

}  // namespace tessiva::converter
