/*
 * Turns plain numbers into protection levels and back, for raw values, stored settings, names and
 * JSON. Unknown numbers are treated in two ways: the raw-value lookup returns nothing, which the
 * JSON decoder turns into an exception, while the stored-number lookup falls back to essential.
 */
#include "app/urlfilter/levels/URLFilterProtectionLevel.h"

#include <nlohmann/json.hpp>

namespace tessiva::app {

std::optional<URLFilterProtectionLevel> urlFilterProtectionLevel(int64_t rawValue) {
    // The range is checked before the cast because an enum with an int base can hold numbers that
    // name no level.
    if (rawValue < 0 || rawValue > 2) return std::nullopt;
    return static_cast<URLFilterProtectionLevel>(rawValue);
}

URLFilterProtectionLevel storedURLFilterProtectionLevel(int64_t storedNumber) {
    if (storedNumber == 1) return URLFilterProtectionLevel::safe;
    if (storedNumber == 2) return URLFilterProtectionLevel::family;
    return URLFilterProtectionLevel::essential;
}

std::string_view name(URLFilterProtectionLevel level) {
    switch (level) {
        case URLFilterProtectionLevel::essential: return "essential";
        case URLFilterProtectionLevel::safe: return "safe";
        case URLFilterProtectionLevel::family: return "family";
    }
    return "essential";
}

void to_json(nlohmann::json& json, URLFilterProtectionLevel level) { json = static_cast<int>(level); }

void from_json(const nlohmann::json& json, URLFilterProtectionLevel& level) {
    if (!json.is_number_integer()) throw nlohmann::json::type_error::create(302, "level must be an integer", &json);
    auto parsed = urlFilterProtectionLevel(json.get<int64_t>());
    if (!parsed) throw nlohmann::json::out_of_range::create(401, "no protection level with this number", &json);
    // Assigned last, so the caller's level is unchanged when decoding throws.
    level = *parsed;
}

}  // namespace tessiva::app
