#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/settingsexchange/legacy/LegacyMapper.h"

namespace tessiva::app::Legacy {

// One custom filter of the older product's configuration file.
struct CustomFilter {
    std::optional<int64_t> filterId;
    std::optional<int64_t> groupId;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> homepage;
    std::optional<std::string> version;
    std::optional<std::string> timeUpdated;
    std::optional<int64_t> displayNumber;
    std::optional<std::vector<std::string>> languages;
    std::optional<std::string> expires;
    std::optional<std::string> subscriptionUrl;
    std::optional<std::vector<int64_t>> tags;
    std::optional<bool> loaded;
    std::optional<bool> enabled;
    std::optional<std::string> customUrl;
    std::optional<int64_t> rulesCount;
    std::optional<bool> trusted;
    std::optional<std::string> lastUpdateTime;
    std::optional<int64_t> lastCheckTime;
    std::optional<std::vector<std::string>> rules;
};

// The older product's configuration file, as the one-time migration reads it.
struct Configuration {
    std::optional<std::string> clientId;
    std::optional<std::string> appVersion;
    std::optional<std::map<int64_t, bool>> groupsState;
    std::optional<std::map<int64_t, bool>> filtersState;
    std::optional<std::vector<CustomFilter>> customFilters;
    std::optional<UserRulesConfig> userRules;
    std::optional<bool> verboseLogging;
    std::optional<bool> brakvelDisabled;
    std::optional<bool> showTrayIcon;
    std::optional<bool> launchAtLogin;
    std::optional<bool> allowAcceptableAds;
};

// Throws std::invalid_argument when the file is not usable (see the decoding rules:
// a bad custom-filter list is only skipped).
Configuration decodeConfiguration(std::string_view bytes);

// "+5" and "-5" read as numbers; empty, a sign alone, other characters or overflow do not.
std::optional<int64_t> stateKey(std::string_view key);

}  // namespace tessiva::app::Legacy
