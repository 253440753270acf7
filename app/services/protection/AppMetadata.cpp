/*
 * Binds each installation fact to its settings key and fallback value, then brings the two
 * migration flags into line once, at construction.
 */
#include "app/services/protection/AppMetadata.h"

namespace tessiva::app::services {

AppMetadataImpl::AppMetadataImpl(std::shared_ptr<platform::UserDefaults> defaults)
    : firstStartDate_(SettingsKey::firstStartDate, std::nullopt, defaults),
      wasMigratedFromLegacyApp_(SettingsKey::wasMigratedFromLegacyApp, false, defaults),
      didAttemptLegacyMigration_(SettingsKey::didAttemptLegacyMigration, false, defaults),
      rateUsNoCrashesDate_(SettingsKey::rateUsNoCrashesDate, std::nullopt, defaults),
      rateUsStageRaw_(SettingsKey::rateUsStage, std::nullopt, defaults) {
    // Both getters read through the fields bound above. Only migrated true with attempted false
    // causes a write.
    if (wasMigratedFromLegacyApp() && !didAttemptLegacyMigration()) setDidAttemptLegacyMigration(true);
}

}  // namespace tessiva::app::services
