#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tessiva::app {

// The seven destinations of the Safari rules: six content blockers and the advanced
// rules of the Safari app extension. The text of a case is its name.
enum class SafariBlockerType { general, privacy, security, socialWidgetsAndAnnoyances, other, custom, advanced };

inline constexpr size_t kSafariBlockerTypeCount = 7;

std::string_view rawValue(SafariBlockerType type);
// Exact and case-sensitive; any other text gives none.
std::optional<SafariBlockerType> safariBlockerTypeFromRaw(std::string_view text);
const std::array<SafariBlockerType, kSafariBlockerTypeCount>& allSafariBlockerTypes();

// The extension that serves the blocker.
std::string_view bundleIdentifier(SafariBlockerType type);
// The file of the blocker's rules in the converted-filters folder; for the advanced
// rules, the engine's rules file inside the engine's folder.
std::string_view ruleFileName(SafariBlockerType type);

// Encoded as the single text of the raw value; decoding any other text throws
// nlohmann::json::other_error (data corruption).
void to_json(nlohmann::json& j, SafariBlockerType type);
void from_json(const nlohmann::json& j, SafariBlockerType& type);

}  // namespace tessiva::app

template <>
struct std::hash<tessiva::app::SafariBlockerType> {
    size_t operator()(tessiva::app::SafariBlockerType type) const noexcept {
        return std::hash<std::string_view>()(tessiva::app::rawValue(type));
    }
};
