/*
 * Copies the preferences an import is about to change, puts such a copy back, and keeps one as a
 * file in the database folder. take copies the whole application domain and the touched group
 * keys, save writes both parts as one dictionary, and restoreLeftover reads that dictionary back,
 * applies it through restore and then calls discard. save and restoreLeftover must agree on the
 * two part names, or a saved file counts as unreadable.
 */
#include "app/settingsexchange/import/ImportPreferencesSnapshot.h"

#include <algorithm>

#include "app/settingsexchange/model/ExchangeSettingsModel.h"
#include "platform/paths/AtomicFile.h"
#include "shared/files/PrivateFiles.h"
#include "shared/logger/Logger.h"

namespace tessiva::app {
namespace {

using platform::PreferenceDictionary;

// Decides which group keys take copies. restore can only bring back what was copied, so a group
// key that an import starts to write or remove must be covered here too.
bool isTouchedGroupKey(const std::string& key) {
    const auto& shared = importSharedKeys();
    return std::find(shared.begin(), shared.end(), key) != shared.end() || isImportPreferenceName(key);
}

constexpr const char* kApplicationKey = "application";
constexpr const char* kGroupKey = "group";

}  // namespace

bool isImportPreferenceName(const std::string& key) {
    return ExchangeSettingsModel::Preferences::allKeys().count(lowercasedFirstLetter(key)) > 0;
}

const std::vector<std::string>& importSharedKeys() {
    static const std::vector<std::string> keys = {"protectionEnabled", "launchOnStartup", "advancedRules",
                                                  "showSafariToolbarBadge", "statisticsResetToken"};
    return keys;
}

std::optional<ImportPreferencesSnapshot> ImportPreferencesSnapshot::take(const SettingsImportStores& stores) {
    auto application = stores.defaults->persistentDomain(stores.appDomain);
    if (!application) return std::nullopt;
    ImportPreferencesSnapshot snapshot;
    snapshot.application = std::move(*application);
    const auto& suite = stores.groupSuite;
    // A group domain that does not exist leaves the group part empty, and restore then removes all
    // five shared keys.
    if (const auto group = suite->persistentDomain(suite->domainName())) {
        for (const auto& [key, value] : *group) {
            if (isTouchedGroupKey(key)) snapshot.group.emplace(key, value);
        }
    }
    return snapshot;
}

bool ImportPreferencesSnapshot::restore(const SettingsImportStores& stores) const {
    bool restored = stores.defaults->setPersistentDomain(application, stores.appDomain);
    const auto& suite = stores.groupSuite;
    // Each key in place, so whatever another program wrote meanwhile stays.
    for (const auto& [key, value] : group) restored = suite->set(key, value) && restored;
    // Covers shared keys the import added: with only launchOnStartup in the snapshot, the other
    // four are removed. The store call stands before the && so that one failure does not keep the
    // remaining keys from being tried.
    for (const auto& key : importSharedKeys()) {
        if (!group.count(key)) restored = suite->remove(key) && restored;
    }
    return restored;
}

namespace savedImportPreferences {

std::filesystem::path file(const std::filesystem::path& databaseFolder) {
    return databaseFolder / "settings-import-preferences.json";
}

std::error_code save(const std::filesystem::path& databaseFolder, const ImportPreferencesSnapshot& snapshot) {
    const PreferenceDictionary content{{kApplicationKey, snapshot.application}, {kGroupKey, snapshot.group}};
    return platform::writeFileAtomically(file(databaseFolder), platform::encodePreferences(content));
}

bool discard(const std::filesystem::path& databaseFolder) {
    std::error_code ec;
    // Removing a file that is not there sets no error, so discard also succeeds when nothing was
    // saved.
    std::filesystem::remove(file(databaseFolder), ec);
    if (ec) LogError("Can't remove " + file(databaseFolder).string() + ": " + ec.message());
    return !ec;
}

bool restoreLeftover(const SettingsImportStores& stores) {
    if (stores.databaseFolder.empty()) return false;
    const auto path = file(stores.databaseFolder);
    files::Bytes bytes;
    if (const auto ec = files::readWholeFile(path, bytes)) {
        // A missing file means there is nothing to restore, so it is not logged; other read errors
        // are.
        if (ec != std::errc::no_such_file_or_directory) LogError("Can't read " + path.string() + ": " + ec.message());
        return false;
    }
    ImportPreferencesSnapshot snapshot;
    try {
        auto content = platform::decodePreferences(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        const auto* application = content[kApplicationKey].get<PreferenceDictionary>();
        const auto* group = content[kGroupKey].get<PreferenceDictionary>();
        if (!application || !group) throw std::invalid_argument("a part is missing");
        snapshot.application = *application;
        snapshot.group = *group;
    } catch (const std::exception& e) {
        // Kept for a person to look at; never applied half.
        LogError("The preferences a settings import saved in " + path.string() + " are unreadable (" + e.what() +
                 ") and are not restored");
        return false;
    }
    // The file goes only after the values are back. If a write fails or the program stops before
    // discard, the file is still there and a later call can apply the same values again.
    if (!snapshot.restore(stores)) {
        LogError("The preferences a settings import saved in " + path.string() + " could not all be restored; the file is kept");
        return false;
    }
    LogWarn("A settings import was stopped before it committed: the preferences it had changed are restored with the "
            "filter database");
    discard(stores.databaseFolder);
    return true;
}

}  // namespace savedImportPreferences

}  // namespace tessiva::app
