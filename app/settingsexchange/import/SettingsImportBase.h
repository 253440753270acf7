#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settingsexchange/import/ImportPreferencesSnapshot.h"
#include "app/settingsexchange/model/ExchangeError.h"
#include "app/settingsexchange/model/ExchangeSettingsModel.h"
#include "app/settingsexchange/services/ExchangeSettingsServices.h"
#include "app/storage/settings/UserSettingsService.h"
#include "platform/preferences/UserDefaults.h"
#include "shared/progress/Progress.h"

namespace tessiva::app {

class SettingsImportBaseError final : public ExchangeError {
public:
    enum class Case { prepareDB, commitDB, clear, applyPrefs, applyFilters, fatal };
    explicit SettingsImportBaseError(Case c);
    Case kind() const { return case_; }

private:
    Case case_;
};

// The settings keys written into the application's domain (all but the three applied
// through the settings service).
const std::vector<std::string>& importApplicationKeys();

// The frame of one import: prepares the stores, clears them, applies one item at a
// time and commits; on failure every store goes back through the progress's undo
// manager. One import at a time per object.
class SettingsImportBase {
public:
    struct Context {
        std::optional<std::filesystem::path> currentProcessedFileUrl;
        bool preferencesImported = false;
        std::set<int64_t> importedBlockingFilterIds;
        bool settingsModified = false;
        // What the import left out alone, each named with why, for the user.
        std::vector<std::string> leftOut;
    };

    SettingsImportBase(std::shared_ptr<UserSettingsServiceImpl> userSettingsService, SettingsImportStores stores);
    virtual ~SettingsImportBase() = default;

    void setApiService(std::shared_ptr<SettingsImportApiService> apiService) { apiService_ = std::move(apiService); }

    void prepareStorages(Progress& progress);
    void clearPreferences(Progress& progress);
    // The custom lists installed from `keptAddresses` stay: the items naming those
    // addresses replace them, or keep them when their own copy cannot come.
    runtime::Task<void> clearStorages(std::shared_ptr<Progress> progress, std::set<std::string> keptAddresses);
    void importPreferences(const PreferenceDictionary& entity, Progress& progress);
    runtime::Task<void> importBlockingFilter(FilterDTO entity, std::shared_ptr<Progress> progress);
    void finalizeStorages(Progress& progress);
    // Closes the undo group; with an error (or a cancelled progress) undoes everything
    // and throws it, else forgets the undo actions.
    void stopImport(Progress& progress, std::exception_ptr error);
    // What the import under way, or the last one, left out.
    std::vector<std::string> leftOutItems() const;

protected:
    [[noreturn]] void fail(SettingsImportBaseError::Case c, const char* function) const;

    // The context of the import under way, fixed from its start to its stop: a prefetch
    // meanwhile gets one of its own and leaves the import's alone.
    std::shared_ptr<Context> context() const;
    void beginImportContext();
    std::shared_ptr<Context> beginPrefetchContext();
    std::shared_ptr<SettingsImportApiService> apiService_;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService_;
    SettingsImportStores stores_;

private:
    mutable std::mutex contextMutex_;
    std::shared_ptr<Context> context_ = std::make_shared<Context>();
    bool importing_ = false;
};

}  // namespace tessiva::app
