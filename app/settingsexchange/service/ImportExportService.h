#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/core/info/ProductInfo.h"
#include "app/settingsexchange/export/SettingsExport.h"
#include "app/settingsexchange/import/SettingsImportFile.h"

namespace tessiva::app {

class ImportError final : public ExchangeError {
public:
    enum class Case {
        createExportFolder,
        uncompress,
        emptyArchive,
        invalidArchive,
        noTempImportedFile,
        unsupportedImportVersion,
        fatal
    };
    explicit ImportError(Case c);
    Case kind() const { return case_; }

private:
    Case case_;
};

// The largest user-rules file read for import.
inline constexpr std::size_t kMaxUserRulesFileBytes = 32u * 1024u * 1024u;

// The file's text, or the error reading it.
using UserRulesReadResult = std::variant<std::string, std::exception_ptr>;

// What the settings and user-rules pages call. Import outcomes are posted as
// "ImportStateChange" with an ImportStatusDTO; nothing here throws to the page.
class ImportExportService {
public:
    virtual ~ImportExportService() = default;
    // Throws the export's error.
    virtual runtime::Task<void> exportSettings(std::string path) = 0;
    virtual runtime::Task<void> fetchSettingsForImport(std::string path) = 0;
    virtual runtime::Task<void> importSettings(ImportMode mode) = 0;
    // Throws the write error.
    virtual runtime::Task<void> exportUserRules(std::string rules, std::filesystem::path to) = 0;
    virtual runtime::Task<UserRulesReadResult> importUserRules(std::string path) = 0;
};

struct ImportExportEnvironment {
    SettingsImportStores stores;
    std::function<std::filesystem::path()> createBuildFolder;
};

class ImportExportServiceImpl final : public ImportExportService {
public:
    ImportExportServiceImpl(std::shared_ptr<UserSettingsServiceImpl> userSettingsService,
                            std::shared_ptr<FiltersSupervisor> filtersSupervisor,
                            std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater,
                            std::shared_ptr<Legacy::LegacyMapper> legacyMapper, std::shared_ptr<EventBus> eventBus,
                            ImportExportEnvironment environment);

    runtime::Task<void> exportSettings(std::string path) override;
    runtime::Task<void> fetchSettingsForImport(std::string path) override;
    runtime::Task<void> importSettings(ImportMode mode) override;
    runtime::Task<void> exportUserRules(std::string rules, std::filesystem::path to) override;
    runtime::Task<UserRulesReadResult> importUserRules(std::string path) override;

    // Where custom lists named by an import may be read from: the filters page's own
    // check, given by the program that has the user's picks.
    void setCustomListSource(CustomListSource source);

private:
    std::shared_ptr<ExchangeSettingsServices> exchangeApi();
    std::shared_ptr<SettingsImportFile> importer();
    std::shared_ptr<SettingsExport> exporter();
    void post(bool success, std::vector<int64_t> consentIds = {}, std::vector<std::string> leftOut = {});
    runtime::Task<std::vector<int64_t>> annoyanceFiltersIds();

    std::shared_ptr<UserSettingsServiceImpl> userSettingsService_;
    std::shared_ptr<FiltersSupervisor> filtersSupervisor_;
    std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater_;
    std::shared_ptr<Legacy::LegacyMapper> legacyMapper_;
    std::shared_ptr<EventBus> eventBus_;
    ImportExportEnvironment env_;

    std::mutex lock_;  // the lazily made objects and the prefetched items
    std::shared_ptr<ExchangeSettingsServices> exchangeApi_;
    std::shared_ptr<SettingsImportFile> importer_;
    std::shared_ptr<SettingsExport> exporter_;
    std::vector<ExchangeSettingsContainer> prefetched_;
    CustomListSource customListSource_;
};

}  // namespace tessiva::app
