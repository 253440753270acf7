#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settingsexchange/model/ExchangeManifest.h"
#include "app/settingsexchange/model/FilterTransferRecords.h"
#include "platform/preferences/PreferenceValue.h"
#include "shared/progress/Progress.h"

namespace tessiva::app {

using platform::PreferenceDictionary;

// The payload's JSON object as stored preferences; a null (which no store can hold)
// throws std::invalid_argument.
PreferenceDictionary preferenceDictionaryFromJson(const Json& object);

// The text with its first character lower-cased ("LaunchOnStartup" -> "launchOnStartup").
std::string lowercasedFirstLetter(const std::string& text);

namespace ExchangeSettingsModel {

// The eleven preferences a settings archive carries.
struct Preferences {
    std::optional<bool> protectionEnabled;
    std::optional<bool> advancedBlocking;
    std::optional<bool> advancedRules;
    std::optional<bool> brakvelExtra;
    std::optional<bool> launchOnStartup;
    std::optional<bool> showSafariToolbarBadge;
    std::optional<int64_t> quitOption;
    std::optional<bool> showInMenuBar;
    std::optional<bool> autoFiltersUpdate;
    std::optional<bool> realTimeFiltersUpdate;
    std::optional<bool> languageSpecific;
    bool operator==(const Preferences&) const = default;

    static const std::set<std::string>& allKeys();

    // Only the eleven keys are taken; one of them holding another type throws
    // std::invalid_argument naming the key; a cancelled progress throws canceled.
    static Preferences fromDict(const PreferenceDictionary& dict, const Progress* progress);
    PreferenceDictionary toEntity(const Progress* progress) const;
    Json toJson() const;
};

// One filter of a settings archive.
struct BlockingFilter {
    struct Rule {
        std::string ruleText;
        bool enabled = true;
        bool operator==(const Rule&) const = default;
    };

    int64_t filterId = 0;
    std::optional<double> updateTime;
    std::optional<std::string> version;
    std::optional<bool> enabled;
    std::optional<bool> custom;
    std::optional<int64_t> displayNumber;
    std::optional<int64_t> groupId;
    std::optional<std::string> name;
    std::optional<std::string> descr;
    std::optional<std::string> homepage;
    std::optional<int64_t> expires;
    std::optional<std::string> subscriptionUrl;
    std::optional<std::vector<int64_t>> tags;
    std::optional<bool> trusted;
    std::optional<std::vector<std::string>> langs;
    std::optional<std::vector<Rule>> rules;
    std::optional<bool> installed;
    bool operator==(const BlockingFilter&) const = default;

    // From an item's payload; entityCasting without an integer "filterId".
    static BlockingFilter fromDict(const ExchangePayload& payload);
    // entityCasting without metadata.
    static BlockingFilter fromDto(const FilterDTO& dto);
    FilterDTO toEntity() const;
    Json toJson() const;
};

}  // namespace ExchangeSettingsModel

}  // namespace tessiva::app
