/*
 * Translates between settings keys and their stored texts through one table indexed by the enum's
 * value. Lookup by key is a plain index and lookup by text a linear scan, so both directions
 * depend on the table following the enum's order.
 */
#include "app/storage/settings/SettingsKey.h"

namespace tessiva::app {

namespace {

// Must list the names in the order of SettingsKey. Two swapped entries would still compile, but
// each key would then use the other's stored setting; a missing entry would leave an empty text at
// the end.
constexpr std::array<std::string_view, kSettingsKeyCount> kNames = {
    "rateUsNoCrashesDate",
    "userConsent",
    "wasMigratedFromLegacyApp",
    "allowTelemetry",
    "mailExtensionState",
    "dismissedHealthCheckCards",
    "advancedExtensionState",
    "quitOption",
    "abTests",
    "showInMenuBar",
    "lastFiltersUpdateTime",
    "otherExtensionState",
    "autoFiltersUpdate",
    "realTimeFiltersUpdate",
    "brakvelExtra",
    "didAttemptLegacyMigration",
    "generalExtensionState",
    "themeOption",
    "rateUsStage",
    "experimentalSystemWideProtectionEnabled",
    "feedbackEmail",
    "hiddenStories",
    "hardwareAcceleration",
    "urlFilterIsNew",
    "reportProblemLabelShown",
    "privacyExtensionState",
    "mailProtection",
    "appDataVersion",
    "firstStartDate",
    "lastError",
    "languageSpecific",
    "socialWidgetsAndAnnoyancesExtensionState",
    "firstRun",
    "updateChannel",
    "telemetryId",
    "customExtensionState",
    "securityExtensionState",
    "dismissedPromoCards",
};

constexpr std::array<SettingsKey, kSettingsKeyCount> makeAll() {
    std::array<SettingsKey, kSettingsKeyCount> all{};
    // The cast works because the enumerators have no explicit values and so run from 0 without
    // gaps.
    for (size_t i = 0; i < kSettingsKeyCount; ++i) all[i] = static_cast<SettingsKey>(i);
    return all;
}

constexpr auto kAll = makeAll();

}  // namespace

std::string_view rawValue(SettingsKey key) { return kNames[static_cast<size_t>(key)]; }

std::optional<SettingsKey> settingsKeyFromRaw(std::string_view text) {
    for (size_t i = 0; i < kSettingsKeyCount; ++i) {
        // The position found is the enumerator itself: "allowTelemetry" matches at index 3, the
        // value of SettingsKey::allowTelemetry.
        if (kNames[i] == text) return static_cast<SettingsKey>(i);
    }
    return std::nullopt;
}

const std::array<SettingsKey, kSettingsKeyCount>& allSettingsKeys() { return kAll; }

}  // namespace tessiva::app
