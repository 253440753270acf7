#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/settingsexchange/legacy/LegacyConfiguration.h"
#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/storage/keychain/Keychain.h"
#include "app/storage/settings/SharedSettingsStorage.h"
#include "app/storage/settings/UserSettingsService.h"
#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

class LegacyMigrationServiceError final : public std::runtime_error {
public:
    LegacyMigrationServiceError() : std::runtime_error("cantWorkWithDb") {}
};

// The two marks that make the migration run once per installation.
class LegacyMigrationMarks {
public:
    virtual ~LegacyMigrationMarks() = default;
    virtual bool didAttemptLegacyMigration() const = 0;
    virtual void setDidAttemptLegacyMigration(bool) = 0;
    virtual bool wasMigratedFromLegacyApp() const = 0;
    virtual void setWasMigratedFromLegacyApp(bool) = 0;
};

// The marks in the standard defaults ("didAttemptLegacyMigration", "wasMigratedFromLegacyApp").
class UserDefaultsLegacyMigrationMarks final : public LegacyMigrationMarks {
public:
    explicit UserDefaultsLegacyMigrationMarks(std::shared_ptr<platform::UserDefaults> defaults)
        : defaults_(std::move(defaults)) {}
    bool didAttemptLegacyMigration() const override { return read("didAttemptLegacyMigration"); }
    void setDidAttemptLegacyMigration(bool v) override { defaults_->set("didAttemptLegacyMigration", v); }
    bool wasMigratedFromLegacyApp() const override { return read("wasMigratedFromLegacyApp"); }
    void setWasMigratedFromLegacyApp(bool v) override { defaults_->set("wasMigratedFromLegacyApp", v); }

private:
    bool read(const std::string& key) const {
        const auto v = defaults_->object(key);
        return v && v->is<bool>() && *v->get<bool>();
    }
    std::shared_ptr<platform::UserDefaults> defaults_;
};

class LegacyMigrationService {
public:
    virtual ~LegacyMigrationService() = default;
    // True when settings were taken over now; false when tried before or no file was found.
    // Throws when a file was found but could not be used.
    virtual runtime::Task<bool> tryMigrate() = 0;
};

namespace Legacy {

// "Library/Application Support/BrakvelSafariApp/config.json" below `home`.
std::filesystem::path configurationFile(const std::filesystem::path& home);

// Takes the older product's configuration over once, inside one filter database
// transaction.
class MigrationServiceImpl final : public LegacyMigrationService {
public:
    struct Services {
        std::shared_ptr<UserSettingsServiceImpl> appSettings;
        std::shared_ptr<SharedSettingsStorage> sharedSettings;
        std::shared_ptr<FiltersSupervisor> filtersSupervisor;
        std::shared_ptr<LegacyMigrationMarks> appMetadata;
        std::shared_ptr<LegacyMapper> mapper;
        std::shared_ptr<Keychain> keychain;
        // The user's real home folder (the password database's).
        std::function<std::filesystem::path()> realHome;
    };

    explicit MigrationServiceImpl(Services services) : s_(std::move(services)) {}

    runtime::Task<bool> tryMigrate() override;

private:
    std::optional<std::filesystem::path> getSettingsFile() const;
    runtime::Task<void> migrateIndexFilters(const Configuration& config);
    runtime::Task<void> migrateCustomFilters(const Configuration& config);
    runtime::Task<void> migrateUserRules(const UserRulesResult& result);
    runtime::Task<void> disableGroupSpecificFiltersIfNeedIt(const Configuration& config);
    runtime::Task<void> migrateSettings(const Configuration& config);

    Services s_;
};

}  // namespace Legacy

}  // namespace tessiva::app
