/*
 * Brings stored app data up to the current data version, once per upgrade. run compares the saved
 * version with kCurrentVersion, lets tryUpdate carry out the steps that the saved version has not
 * reached, and saves the new number only after they succeed. The one step here moves the
 * application id from the non-shared keychain item into the shared one.
 */
#include "app/settingsexchange/migration/VersionedMigration.h"

#include <fmt/format.h>

#include <stdexcept>

#include "app/settingsexchange/model/ExchangeError.h"
#include "app/storage/keychain/Keychain.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {

// A value of another type counts as no version, just like a missing one.
std::optional<int64_t> VersionedMigrationStorageImpl::version() const {
    const auto value = defaults_->object("appDataVersion");
    if (!value || !value->is<int64_t>()) return std::nullopt;
    return *value->get<int64_t>();
}

void VersionedMigrationStorageImpl::setVersion(int64_t version) { defaults_->set("appDataVersion", version); }

VersionedMigration::VersionedMigration(std::shared_ptr<KeychainItemStore> keychain,
                                       std::shared_ptr<runtime::Clock> clock)
    : keychain_(std::move(keychain)), clock_(std::move(clock)) {}

void VersionedMigration::run(VersionedMigrationStorage& storage, bool firstRun) {
    const auto stored = storage.version();
    // A fresh install has no old data to move, so it takes the current number without running a
    // step.
    if (!stored && firstRun) {
        storage.setVersion(kCurrentVersion);
        LogInfo(fmt::format("[Versioned Migration] Fresh install, saved version={}", kCurrentVersion));
        return;
    }
    // An existing install without a saved version predates versioning and counts as 0, so each
    // step applies to it.
    const int64_t from = stored.value_or(0);
    // The higher number is left as saved; lowering it would make the newer app repeat steps
    // already done.
    if (from > kCurrentVersion) {
        LogWarn(fmt::format("[Versioned Migration] Downgrade detected (saved={}, current={}). Skipping.", from,
                            kCurrentVersion));
        return;
    }
    if (from == kCurrentVersion) {
        LogInfo(fmt::format("[Versioned Migration] No migrations needed (version={})", kCurrentVersion));
        return;
    }
    LogInfo(fmt::format("[Versioned Migration] Upgrading from version={} to {}", from, kCurrentVersion));
    try {
        tryUpdate(from, 2000, [this] { migrateToSharedKeychain(); });
    } catch (...) {
        LogError(fmt::format("[Versioned Migration] Failed (from={}): {}", from, errorText(std::current_exception())));
        // Returns without saving the version, so the next run tries again; the error is logged and
        // does not reach the caller.
        return;
    }
    storage.setVersion(kCurrentVersion);
    LogInfo(fmt::format("[Versioned Migration] Completed, saved version={}", kCurrentVersion));
}

void VersionedMigration::tryUpdate(int64_t from, int64_t version, const std::function<void()>& action) {
    // The step's version is the one it leads to: from 1999 the step for 2000 runs, from 2000 it
    // does not.
    if (from >= version) return;
    LogInfo(fmt::format("[Versioned Migration] Running migration for version {}", version));
    const auto start = clock_->now();
    action();
    const double ms = std::chrono::duration<double, std::milli>(clock_->now() - start).count();
    LogInfo(fmt::format("[Versioned Migration] Migration for version {} completed in {:.1f}ms", version, ms));
}

void VersionedMigration::migrateToSharedKeychain() {
    const std::string key = fullKey(KeychainItemKey::applicationId);
    // Without a service and access group this addresses the non-shared item.
    const auto data = keychain_->load(key, std::nullopt, std::nullopt);
    if (!data) {
        LogInfo("[Shared Keychain Migration] applicationId not found in non-shared keychain, skipping");
        // Nothing to move is no failure: run goes on and saves the version.
        return;
    }
    Keychain wrapper(keychain_);
    const KeychainStatus saved =
        wrapper.set(key, *data, std::string(kSharedKeychainAccessGroup), std::string(kSharedKeychainService));
    // Deleting the only copy after a failed save would lose the application id.
    if (saved != kKeychainSuccess)
        throw std::runtime_error(fmt::format("saving applicationId into the shared keychain failed (status {})", saved));
    LogInfo("[Shared Keychain Migration] applicationId migrated to shared keychain");
    // Comes last, once the shared copy is known to be saved.
    wrapper.remove(key, std::nullopt, std::nullopt);
}

}  // namespace tessiva::app
