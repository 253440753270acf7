#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/preferences/UserDefaults.h"

namespace tessiva::app {

// The preference stores an import replaces.
struct SettingsImportStores {
    std::shared_ptr<platform::UserDefaults> defaults;  // reads and replaces domains by name
    std::string appDomain;                             // the main application's own domain
    std::shared_ptr<platform::UserDefaults> groupSuite;  // shared with the other programs
    // The filter database's folder, whose savepoint also carries the preferences as they
    // were before the import; empty: they are kept in memory only.
    std::filesystem::path databaseFolder;
};

// The five keys of the group suite an import writes.
const std::vector<std::string>& importSharedKeys();
// Whether a stored key is one of the preferences an import clears ("ProtectionEnabled"
// counts as "protectionEnabled").
bool isImportPreferenceName(const std::string& key);

// The preferences as they were before an import changed them: the application's domain
// whole, and of the group suite only the keys an import touches (other programs write
// the rest meanwhile).
struct ImportPreferencesSnapshot {
    platform::PreferenceDictionary application;
    platform::PreferenceDictionary group;  // the touched keys that were there

    // Nothing when the application's domain does not exist.
    static std::optional<ImportPreferencesSnapshot> take(const SettingsImportStores& stores);
    // Puts every value back; a shared key that was absent is removed again.
    bool restore(const SettingsImportStores& stores) const;
};

// The snapshot kept as a file inside the filter database's folder. It is written before
// the database's savepoint is made and removed from the folder right after, so only the
// savepoint holds it: whatever puts that savepoint back after a stop puts the file back
// too, and a start that finds it there restores the preferences with the database.
namespace savedImportPreferences {

std::filesystem::path file(const std::filesystem::path& databaseFolder);
std::error_code save(const std::filesystem::path& databaseFolder, const ImportPreferencesSnapshot& snapshot);
// False when the file stays (the reason is logged).
bool discard(const std::filesystem::path& databaseFolder);
// At a start, after the database's leftover savepoint was put back: restores the
// preferences the file holds and removes it. True when there was one.
bool restoreLeftover(const SettingsImportStores& stores);

}  // namespace savedImportPreferences

}  // namespace tessiva::app
