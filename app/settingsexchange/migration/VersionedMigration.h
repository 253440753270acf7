#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/storage/keychain/KeychainItemStore.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app {

// The layout version of the application's stored data.
class VersionedMigrationStorage {
public:
    virtual ~VersionedMigrationStorage() = default;
    virtual std::optional<int64_t> version() const = 0;
    virtual void setVersion(int64_t version) = 0;
};

// "appDataVersion" in the standard defaults; a value that is not an integer reads as none.
class VersionedMigrationStorageImpl final : public VersionedMigrationStorage {
public:
    explicit VersionedMigrationStorageImpl(std::shared_ptr<platform::UserDefaults> defaults)
        : defaults_(std::move(defaults)) {}
    std::optional<int64_t> version() const override;
    void setVersion(int64_t version) override;

private:
    std::shared_ptr<platform::UserDefaults> defaults_;
};

// Brings stored data forward one numbered step at a time, once per installation: the
// stored version moves only after every step of a run succeeded.
class VersionedMigration {
public:
    static constexpr int64_t kCurrentVersion = 2000;

    VersionedMigration(std::shared_ptr<KeychainItemStore> keychain, std::shared_ptr<runtime::Clock> clock);

    // Never throws; a failed step is logged and runs again at the next start.
    void run(VersionedMigrationStorage& storage, bool firstRun);

    // Runs `action` when `from` is below `version`; passes its failure on.
    void tryUpdate(int64_t from, int64_t version, const std::function<void()>& action);

    // Moves the application id from the private item store into the shared group.
    // Throws when the shared copy cannot be saved; the old item stays then.
    void migrateToSharedKeychain();

private:
    std::shared_ptr<KeychainItemStore> keychain_;
    std::shared_ptr<runtime::Clock> clock_;
};

}  // namespace tessiva::app
