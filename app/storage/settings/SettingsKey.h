#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>

namespace tessiva::app {

// Every key the main application writes into its standard user defaults. The text of
// a key is its case name; the order is fixed.
enum class SettingsKey {
    rateUsNoCrashesDate,
    userConsent,
    wasMigratedFromLegacyApp,
    allowTelemetry,
    mailExtensionState,
    dismissedHealthCheckCards,
    advancedExtensionState,
    quitOption,
    abTests,
    showInMenuBar,
    lastFiltersUpdateTime,
    otherExtensionState,
    autoFiltersUpdate,
    realTimeFiltersUpdate,
    brakvelExtra,
    didAttemptLegacyMigration,
    generalExtensionState,
    themeOption,
    rateUsStage,
    experimentalSystemWideProtectionEnabled,
    feedbackEmail,
    hiddenStories,
    hardwareAcceleration,
    urlFilterIsNew,
    reportProblemLabelShown,
    privacyExtensionState,
    mailProtection,
    appDataVersion,
    firstStartDate,
    lastError,
    languageSpecific,
    socialWidgetsAndAnnoyancesExtensionState,
    firstRun,
    updateChannel,
    telemetryId,
    customExtensionState,
    securityExtensionState,
    dismissedPromoCards,
};

inline constexpr size_t kSettingsKeyCount = 38;

std::string_view rawValue(SettingsKey key);
// Exact, case-sensitive; a text that names no key gives none.
std::optional<SettingsKey> settingsKeyFromRaw(std::string_view text);
const std::array<SettingsKey, kSettingsKeyCount>& allSettingsKeys();

}  // namespace tessiva::app

// Hashing goes through the key's text.
template <>
struct std::hash<tessiva::app::SettingsKey> {
    size_t operator()(tessiva::app::SettingsKey key) const noexcept {
        return std::hash<std::string_view>()(tessiva::app::rawValue(key));
    }
};
