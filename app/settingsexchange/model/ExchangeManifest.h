#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/settingsexchange/model/FilterTransferRecords.h"

namespace tessiva::app {

using Json = nlohmann::ordered_json;

enum class ExchangeSettingsItemType { base, preferences, blockingFilters, legacyGroups };

std::string_view rawValue(ExchangeSettingsItemType type);
// "Unknown Type", "Preferences", "Blocking Filter", "Legacy Groups"
std::string_view description(ExchangeSettingsItemType type);
// Exact and case-sensitive.
std::optional<ExchangeSettingsItemType> exchangeItemTypeFromRaw(std::string_view raw);

inline constexpr const char* kExchangeVersionLegacy = "1.0";
inline constexpr const char* kExchangeVersionOne = "1";
inline constexpr const char* kExchangeAppVersion = "3.0";
inline constexpr const char* kSettingsArchiveExtension = "tessivasettings";

// The head of every item of a settings archive.
struct ExchangeSettingsModelManifest {
    std::string version;
    std::string appVersion;
    double timestamp = 0;  // seconds since 1970
    ExchangeSettingsItemType settingsType = ExchangeSettingsItemType::base;
    std::optional<int64_t> dataEndIndex;

    // Version "1", app version "3.0", now.
    static ExchangeSettingsModelManifest make(ExchangeSettingsItemType type);
    // Strict: texts must be texts, the timestamp a number, the type one of the four.
    static std::optional<ExchangeSettingsModelManifest> fromJson(const Json& manifest);
    Json toJson() const;
    // "[<ExchangeSettingsModelManifest: 0x..> type: Preferences, version: 1, ...]"
    std::string description() const;
};

// What an item carries: the JSON object of its "payload", or, for items made from the
// older product's export, a filter record under "dto".
struct ExchangePayload {
    Json values = Json::object();
    std::optional<FilterDTO> dto;
    bool empty() const { return values.empty() && !dto; }
    // The integer under "filterId", if there is one.
    std::optional<int64_t> filterId() const;
};

// One item read from an archive.
struct ExchangeSettingsContainer {
    std::filesystem::path url;
    ExchangeSettingsModelManifest manifest;
    ExchangePayload payload;
    std::string description() const;
};

// JSON text as the item files hold it: pretty-printed, "/" written "\/".
std::string exchangeJsonText(const Json& value);

}  // namespace tessiva::app
