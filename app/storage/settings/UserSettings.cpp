/*
 * Binds the main application's settings to their keys and defaults, and handles registering and
 * resetting them. The same defaults appear in the constructor and in registeredDefaults, so a
 * change to one must be made in the other. A reset first collects the values to keep, then
 * replaces the whole domain with them, leaving the other settings to read as their defaults.
 */
#include "app/storage/settings/UserSettings.h"

#include "app/storage/support/ProductIdentifiers.h"

namespace tessiva::app {

using platform::PreferenceArray;
using platform::PreferenceDictionary;
using platform::PreferenceValue;

// The pointer is copied into each member, so they share one store.
UserSettings::UserSettings(std::shared_ptr<platform::UserDefaults> c)
    : autoFiltersUpdate_(SettingsKey::autoFiltersUpdate, true, c),
      updateChannel_(SettingsKey::updateChannel, std::string(), c),
      urlFilterIsNew_(SettingsKey::urlFilterIsNew, true, c),
      mailProtection_(SettingsKey::mailProtection, false, c),
      hardwareAcceleration_(SettingsKey::hardwareAcceleration, true, c),
      userConsent_(SettingsKey::userConsent, {}, c),
      allowTelemetry_(SettingsKey::allowTelemetry, false, c),
      brakvelExtra_(SettingsKey::brakvelExtra, false, c),
      themeOption_(SettingsKey::themeOption, 0, c),
      hiddenStories_(SettingsKey::hiddenStories, {}, c),
      languageSpecific_(SettingsKey::languageSpecific, true, c),
      reportProblemLabelShown_(SettingsKey::reportProblemLabelShown, false, c),
      lastError_(SettingsKey::lastError, std::string(), c),
      quitOption_(SettingsKey::quitOption, 0, c),
      showInMenuBar_(SettingsKey::showInMenuBar, true, c),
      firstRun_(SettingsKey::firstRun, true, c),
      realTimeFiltersUpdate_(SettingsKey::realTimeFiltersUpdate, false, c) {}

// An empty channel, whether stored or taken from the default, is written back as "release", so
// this getter can change the store. A stored "beta" is returned untouched.
std::string UserSettings::updateChannel() {
    std::string channel = updateChannel_.get();
    if (channel.empty()) {
        updateChannel_.set("release");
        channel = updateChannel_.get();
    }
    return channel;
}

// updateChannel is registered empty here; "release" comes from the getter alone.
const RegisteredDefaults& UserSettings::registeredDefaults() {
    static const RegisteredDefaults defaults = {
        {"showInMenuBar", true},
        {"brakvelExtra", false},
        {"allowTelemetry", false},
        {"quitOption", int64_t(0)},
        {"autoFiltersUpdate", true},
        {"languageSpecific", true},
        {"updateChannel", ""},
        {"mailProtection", false},
        {"reportProblemLabelShown", false},
        {"hardwareAcceleration", true},
        {"hiddenStories", PreferenceArray{}},
        {"userConsent", PreferenceArray{}},
        {"realTimeFiltersUpdate", false},
        {"themeOption", int64_t(0)},
        {"urlFilterIsNew", true},
        {"firstRun", true},
        {"lastError", ""},
    };
    return defaults;
}

void UserSettings::registerDefaults(const RegisteredDefaults& defaults,
                                    const std::shared_ptr<platform::UserDefaults>& container) {
    container->registerDefaults(PreferenceDictionary(defaults.begin(), defaults.end()));
}

void UserSettings::resetToDefaults(const std::shared_ptr<platform::UserDefaults>& defaults) {
    platform::UserDefaults& container = *defaults;
    PreferenceDictionary preserved;
    // Goes through the getter, so an empty channel is kept as "release" and not as an empty text.
    preserved["updateChannel"] = UserSettings(defaults).updateChannel();
    // Written even when the mark was not stored before, unlike the three values below, which are
    // kept only if present.
    preserved["wasMigratedFromLegacyApp"] = container.boolForKey("wasMigratedFromLegacyApp");
    if (auto telemetryId = container.stringForKey("telemetryId")) preserved["telemetryId"] = *telemetryId;
    // The kind is checked as well as the presence: a date key holding a text is dropped by the
    // reset.
    if (auto first = container.object("firstStartDate"); first && first->is<SettingsDate>())
        preserved["firstStartDate"] = *first;
    if (auto version = container.object("appDataVersion"); version && version->is<int64_t>())
        preserved["appDataVersion"] = *version;
    // Everything to be kept must be in preserved by now, because this call replaces the domain.
    container.setPersistentDomain(preserved, kMainBundleIdentifier);
}

// The position stands for the process kind, so a new entry must not shift the existing ones.
const std::vector<std::string>& knownBundleIdentifiers() {
    static const std::vector<std::string> ids = {
        "com.brakvel.safari.Brakvel",
        "com.brakvel.safari.Brakvel.Extension",
        "ZX9R4KDLQW.com.brakvel.safari.Brakvel.Helper",
        "com.brakvel.safari.Brakvel.BlockerMail",
        "com.brakvel.safari.Brakvel.Sievelet",
    };
    return ids;
}

}  // namespace tessiva::app
