/*
 * Reads and writes five facts about the installation, each through its own UserDefault wrapper
 * over one shared defaults store. The accessors only forward to these wrappers; the single rule
 * that ties two facts together sits in the constructor of the implementation. A date or stage that
 * was never stored reads as nullopt, and a flag as false.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "app/storage/settings/UserDefault.h"

namespace tessiva::app::services {

// Facts about this installation, kept in the standard user defaults.
class AppMetadata {
public:
    virtual ~AppMetadata() = default;
    virtual std::optional<SettingsDate> firstStartDate() const = 0;
    virtual void setFirstStartDate(std::optional<SettingsDate> value) = 0;
    virtual bool wasMigratedFromLegacyApp() const = 0;
    // Leaves the attempted flag alone: after a call with true, that flag follows only when an
    // AppMetadataImpl is next constructed.
    virtual void setWasMigratedFromLegacyApp(bool value) = 0;
    virtual bool didAttemptLegacyMigration() const = 0;
    virtual void setDidAttemptLegacyMigration(bool value) = 0;
    virtual std::optional<SettingsDate> rateUsNoCrashesDate() const = 0;
    virtual void setRateUsNoCrashesDate(std::optional<SettingsDate> value) = 0;
    // The stored integer as it is; no check is made here that it is a known stage.
    virtual std::optional<int64_t> rateUsStageRaw() const = 0;
    virtual void setRateUsStageRaw(std::optional<int64_t> value) = 0;
};

class AppMetadataImpl final : public AppMetadata {
public:
    // An installation that was migrated is marked as having attempted the migration,
    // so it is never offered again.
    explicit AppMetadataImpl(std::shared_ptr<platform::UserDefaults> defaults = platform::UserDefaults::standard());

    std::optional<SettingsDate> firstStartDate() const override { return firstStartDate_.get(); }
    void setFirstStartDate(std::optional<SettingsDate> value) override { firstStartDate_.set(value); }
    bool wasMigratedFromLegacyApp() const override { return wasMigratedFromLegacyApp_.get(); }
    void setWasMigratedFromLegacyApp(bool value) override { wasMigratedFromLegacyApp_.set(value); }
    bool didAttemptLegacyMigration() const override { return didAttemptLegacyMigration_.get(); }
    void setDidAttemptLegacyMigration(bool value) override { didAttemptLegacyMigration_.set(value); }
    std::optional<SettingsDate> rateUsNoCrashesDate() const override { return rateUsNoCrashesDate_.get(); }
    void setRateUsNoCrashesDate(std::optional<SettingsDate> value) override { rateUsNoCrashesDate_.set(value); }
    std::optional<int64_t> rateUsStageRaw() const override { return rateUsStageRaw_.get(); }
    void setRateUsStageRaw(std::optional<int64_t> value) override { rateUsStageRaw_.set(value); }

private:
    // All five wrappers must be built before the constructor's body runs, because it reads and may
    // write the two migration flags through them.
    UserDefault<std::optional<SettingsDate>> firstStartDate_;
    UserDefault<bool> wasMigratedFromLegacyApp_;
    UserDefault<bool> didAttemptLegacyMigration_;
    UserDefault<std::optional<SettingsDate>> rateUsNoCrashesDate_;
    UserDefault<std::optional<int64_t>> rateUsStageRaw_;
};

}  // namespace tessiva::app::services
