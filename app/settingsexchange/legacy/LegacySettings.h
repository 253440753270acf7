#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessiva::app::Legacy {

// The older product's settings export, as decoded (every member optional unless noted).
struct GeneralSettings {
    std::optional<std::string> appLanguage;
    std::optional<bool> allowAcceptableAds;
    std::optional<bool> showAppUpdatedDisabled;
    std::optional<int64_t> updateFiltersPeriod;
    std::optional<bool> showTrayIcon;
    std::optional<bool> launchAtLogin;
    std::optional<bool> verboseLogging;
    std::optional<bool> hardwareAccelerationDisabled;
};

struct ImportCustomFilter {  // every member required
    int64_t filterID = 0;
    std::string customURL;
    bool enabled = false;
    std::string title;
    bool trusted = false;
};

struct UserFilter {
    std::optional<bool> enabled;
    std::optional<std::string> rules;
};

struct Allowlist {
    std::optional<bool> enabled;
    std::optional<bool> inverted;
    std::optional<std::vector<std::string>> domains;
    std::optional<std::vector<std::string>> invertedDomains;
};

struct Filters {
    std::optional<std::vector<int64_t>> enabledGroups;
    std::optional<std::vector<int64_t>> enabledFilters;
    std::optional<std::vector<ImportCustomFilter>> customFilters;
    std::optional<UserFilter> userFilter;
    std::optional<Allowlist> allowlist;
};

struct Settings {
    std::string protocolVersion;  // required
    std::optional<GeneralSettings> generalSettings;
    std::optional<Filters> filters;
};

// The whole file or nothing: throws std::invalid_argument naming the first problem
// (syntax, a missing required member, a member of another type anywhere).
Settings decodeSettings(std::string_view bytes);

// Splits at every line break (LF, VT, FF, CR, NEL, LS, PS); "\r\n" gives an empty
// string between the two.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace tessiva::app::Legacy
