/*
 * Moves the older configuration into the filter database and the settings, guarded by two stored
 * marks. tryMigrate checks the marks, finds the file, opens a transaction, decodes the file and
 * runs the steps one after the other, each awaited before the next begins. The steps work on the
 * same supervisor, so their order matters: filters are installed before groups switch them off,
 * and single settings come last. The success marks follow the commit, so a migration that was not
 * kept can run again.
 */
#include "app/settingsexchange/legacy/LegacyMigrationService.h"

#include <fstream>
#include <iterator>
#include <set>

#include "app/settingsexchange/model/ExchangeError.h"
#include "app/settingsexchange/model/ListAddressCheck.h"
#include "app/settingsexchange/model/UserRulesCheck.h"
#include "shared/logger/Logger.h"

namespace tessiva::app::Legacy {
namespace fs = std::filesystem;
namespace {

constexpr const char* kPrefix = "[Legacy Migration] ";
constexpr int64_t kLanguageSpecificGroupId = 7;
constexpr int64_t kAcceptableAdsFilterId = 10;

void info(const std::string& m) { LogInfo(kPrefix + m); }
void warn(const std::string& m) { LogWarn(kPrefix + m); }
void error(const std::string& m) { LogError(kPrefix + m); }

// Binary mode keeps the bytes as they are in the file. A failure to open is thrown as
// permission_denied whatever its cause.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw fs::filesystem_error("Can't open the file", file, std::make_error_code(std::errc::permission_denied));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw fs::filesystem_error("Can't read the file", file, std::make_error_code(std::errc::io_error));
    return bytes;
}

std::string idText(const std::optional<int64_t>& id) { return id ? std::to_string(*id) : "unknown"; }

}  // namespace

fs::path configurationFile(const fs::path& home) {
    return home / "Library/Application Support/BrakvelSafariApp/config.json";
}

std::optional<fs::path> MigrationServiceImpl::getSettingsFile() const {
    const fs::path path = configurationFile(s_.realHome());
    info("Checking standalone path: " + path.string());
    std::error_code ec;
    // The error_code overload does not throw: a path that can't be examined counts as missing, and
    // tryMigrate then marks the attempt as done.
    if (fs::exists(path, ec)) {
        info("Found settings file in standalone location");
        return path;
    }
    warn("Settings file not found at standalone path");
    return std::nullopt;
}

// A missing file sets only the attempt mark. A transaction that can't begin, or a file that can't
// be read or decoded, sets both marks and throws. A failing step or commit sets neither, and
// success sets both.
runtime::Task<bool> MigrationServiceImpl::tryMigrate() {
    info("Trying migrate legacy app for STANDALONE deployment");
    auto& marks = *s_.appMetadata;
    if (marks.didAttemptLegacyMigration()) {
        info(std::string("Legacy migration already ") + (marks.wasMigratedFromLegacyApp() ? "performed" : "attempted") +
             ". Skipping migration process");
        co_return false;
    }
    const auto file = getSettingsFile();
    if (!file) {
        // Nothing to migrate: the usual case on a new installation.
        info("Location for BkForSafari settings is unavailable or file does not exist");
        marks.setDidAttemptLegacyMigration(true);
        co_return false;
    }
    info("Reading BkForSafari config file from " + file->string());
    auto& filters = *s_.filtersSupervisor;
    // Opened before the file is read, so each later way out has to roll back or commit.
    if (!filters.beginTransaction()) {
        error("Begin FiltersSupervisor transaction failed");
        marks.setWasMigratedFromLegacyApp(true);
        marks.setDidAttemptLegacyMigration(true);
        throw LegacyMigrationServiceError();
    }
    Configuration config;
    try {
        config = decodeConfiguration(readAll(*file));
    } catch (...) {
        error("Failed to read BkForSafari config file: " + errorText(std::current_exception()));
        if (!filters.rollbackTransaction()) error("Rollback FiltersSupervisor transaction failed");
        // The attempt mark makes the next start skip this file, unlike a failure in the steps
        // further down.
        marks.setWasMigratedFromLegacyApp(true);
        marks.setDidAttemptLegacyMigration(true);
        throw;
    }
    info("Migration from legacy version " + config.appVersion.value_or("unknown"));
    // Every step below replaces something; a failure in any of them puts the whole
    // database back, so a start never leaves the user's filters half migrated or the
    // transaction open.
    std::exception_ptr failure;
    try {
        // Mapping and checking the rules comes before removeFilters, so a refused rule set ends
        // the run before any filter is changed.
        UserRulesResult userRules = s_.mapper->userRules(config.userRules);
        // A rule no path may store costs only itself: filters, the other rules and the
        // settings still come over.
        for (const auto& leftOut : takeOutUnsavableRules(userRules.rules))
            error("The " + leftOut + "; it is left out and the rest is migrated");
        if (const auto refusal = userRulesRefusal(userRules.rules)) throw std::invalid_argument(*refusal);
        runtime::Task<void> removal = filters.removeFilters({});
        co_await std::move(removal);
        runtime::Task<void> index = migrateIndexFilters(config);
        co_await std::move(index);
        runtime::Task<void> custom = migrateCustomFilters(config);
        co_await std::move(custom);
        runtime::Task<void> rules = migrateUserRules(userRules);
        co_await std::move(rules);
        // Has to follow the installs, because it switches off filters it finds enabled; run
        // earlier, it would miss those the steps above turn on.
        runtime::Task<void> groups = disableGroupSpecificFiltersIfNeedIt(config);
        co_await std::move(groups);
        // Runs after the group step so that an explicit acceptable-ads choice wins: if the file
        // allows them, filter 10 ends up on even when its group was just switched off.
        runtime::Task<void> settings = migrateSettings(config);
        co_await std::move(settings);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        error("Migration failed, nothing of it is kept: " + errorText(failure));
        if (!filters.rollbackTransaction()) error("Rollback FiltersSupervisor transaction failed");
        // Nothing was taken over, so no mark says it was: the next start tries again.
        error("Migration failed: it is tried again at the next start");
        std::rethrow_exception(failure);
    }
    if (!filters.commitTransaction()) {
        // A failed commit leaves the database as it was: nothing of the migration is kept.
        // The marks stay unset, so the next start tries again.
        error("Commit FiltersSupervisor transaction failed");
        error("Migration failed: the filter database did not commit it and keeps nothing of it; it is tried again "
              "at the next start");
        throw LegacyMigrationServiceError();
    }
    info("Migration completed successfully");
    // Set only once the commit has succeeded; with the marks set earlier, a failed commit would
    // not be tried again.
    marks.setWasMigratedFromLegacyApp(true);
    marks.setDidAttemptLegacyMigration(true);
    co_return true;
}

runtime::Task<void> MigrationServiceImpl::migrateIndexFilters(const Configuration& config) {
    if (!config.filtersState) {
        warn("No state for filters");
        co_return;
    }
    const auto change = s_.mapper->indexFilters(*config.filtersState);
    if (!change.found) {
        warn("No index filters");
        co_return;
    }
    // Mapper puts no id in both lists, so the order of the two calls does not decide any filter's
    // state.
    runtime::Task<void> on = s_.filtersSupervisor->setFilters(change.enable, true);
    co_await std::move(on);
    runtime::Task<void> off = s_.filtersSupervisor->setFilters(change.disable, false);
    co_await std::move(off);
}

// Entries are handled one at a time: one that can't be used is logged and skipped, while an
// exception from the supervisor leaves the loop and makes tryMigrate roll back.
runtime::Task<void> MigrationServiceImpl::migrateCustomFilters(const Configuration& config) {
    if (!config.customFilters) {
        warn("No custom filters");
        co_return;
    }
    const int64_t invalid = s_.filtersSupervisor->filtersSpecialIds().invalidFilterId;
    for (const auto& custom : *config.customFilters) {
        if (!custom.customUrl || !custom.name) {
            warn("Can't migrate custom filter: " + idText(custom.filterId));
            continue;
        }
        CustomFilterDTO dto;
        dto.rules = custom.rules.value_or(std::vector<std::string>{});
        // The file is text any program of the user could have written: its lists are
        // checked as an archive's are, and none of them reads a local file.
        const auto address = checkListAddress(*custom.customUrl, nullptr);
        if (!address.readFrom) {
            // Without rules of its own, a filter whose address is refused has nothing to install
            // and is skipped; with rules it is installed with an empty downloadUrl.
            if (dto.rules.empty()) {
                warn("Can't migrate custom filter: " + idText(custom.filterId) + ", it " + address.refusal);
                continue;
            }
            error("Custom filter " + idText(custom.filterId) + " " + address.refusal +
                  "; it is migrated from the rules it carries, without that address");
        }
        dto.downloadUrl = address.readFrom.value_or("");
        dto.lastDownloadTime = static_cast<double>(custom.lastCheckTime.value_or(0));
        // A filter without flags comes over enabled but not trusted, so trust is given only where
        // the file states it.
        dto.isEnabled = custom.enabled.value_or(true);
        dto.isTrusted = custom.trusted.value_or(false);
        dto.customTitle = custom.name;
        dto.customDescription = custom.description;
        runtime::Task<int64_t> install = s_.filtersSupervisor->installCustomFilter(std::move(dto));
        const int64_t id = co_await std::move(install);
        // The manager's own "no filter" id marks a failed install.
        if (id == invalid) warn("Can't migrate custom filter: " + idText(custom.filterId));
    }
}

// Expects rules that tryMigrate has already passed through takeOutUnsavableRules and
// userRulesRefusal. The flag of each rule is saved with its text, and result.enabled then switches
// the user-rules filter as a whole.
runtime::Task<void> MigrationServiceImpl::migrateUserRules(const UserRulesResult& result) {
    std::vector<flm::FilterRule> rules;
    for (const auto& r : result.rules) rules.push_back(flm::FilterRule{r.ruleText, r.isEnabled});
    runtime::Task<void> save = s_.filtersSupervisor->saveUserRules(std::move(rules));
    co_await std::move(save);
    std::vector<int64_t> ids{s_.filtersSupervisor->filtersSpecialIds().userRulesId};
    runtime::Task<void> enable = s_.filtersSupervisor->setFilters(std::move(ids), result.enabled);
    co_await std::move(enable);
}

// Acts only on groups stored as off. A group not in the map is left alone, apart from the language
// group, which then counts as on.
runtime::Task<void> MigrationServiceImpl::disableGroupSpecificFiltersIfNeedIt(const Configuration& config) {
    runtime::Task<std::vector<flm::FilterInfo>> fetch = s_.filtersSupervisor->getEnabledFilters();
    const auto enabled = co_await std::move(fetch);
    if (!config.groupsState) co_return;
    std::set<int64_t> off;
    for (const auto& [group, on] : *config.groupsState) {
        if (!on) off.insert(group);
    }
    auto& settings = *s_.appSettings->userSettingsManager();
    // erase returns 1 if the group was off and also takes it out of the set. With {3: off, 7: off}
    // the language setting is cleared, and only the enabled filters of group 3 are switched off
    // below.
    if (off.erase(kLanguageSpecificGroupId)) settings.setLanguageSpecific(false);
    else settings.setLanguageSpecific(true);
    if (off.empty()) {
        LogDebug(std::string(kPrefix) + "No disabled groups to disable group specific filters");
        co_return;
    }
    std::vector<int64_t> ids;
    for (const auto& f : enabled) {
        if (off.count(f.groupId)) ids.push_back(f.filterId);
    }
    runtime::Task<void> disable = s_.filtersSupervisor->setFilters(std::move(ids), false);
    co_await std::move(disable);
}

runtime::Task<void> MigrationServiceImpl::migrateSettings(const Configuration& config) {
    auto& shared = *s_.sharedSettings;
    // Inverts the stored flag: an absent or false value turns protection on.
    shared.setProtectionEnabled(!config.brakvelDisabled.value_or(false));
    // Does not depend on the configuration, so it is on after each migration.
    shared.setAdvancedRules(true);
    shared.setLaunchOnStartup(config.launchAtLogin.value_or(false));
    // An absent value keeps the current setting here, whereas launch at login falls back to off
    // above.
    if (config.showTrayIcon) s_.appSettings->setShowInMenuBar(*config.showTrayIcon);
    if (config.allowAcceptableAds) {
        std::vector<int64_t> ids{kAcceptableAdsFilterId};
        runtime::Task<void> set = s_.filtersSupervisor->setFilters(std::move(ids), *config.allowAcceptableAds);
        co_await std::move(set);
    }
    // A missing id is logged but does not throw, so the migration can still commit.
    if (config.clientId) {
        s_.keychain->setShared(KeychainItemKey::applicationId, *config.clientId);
    } else {
        error("No client ID found in BkForSafari settings");
    }
}

}  // namespace tessiva::app::Legacy
