#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settingsexchange/import/SettingsImportBase.h"
#include "app/settingsexchange/legacy/LegacyMapper.h"
#include "app/settingsexchange/model/ExchangeManifest.h"
#include "app/settingsexchange/model/ListAddressCheck.h"
#include "shared/archive/SystemUtil.h"

namespace tessiva::app {

// Far above what any export holds (a filter's rules, the user rules at their own cap),
// low enough that an archive made to exhaust memory or disk is refused unread.
inline constexpr SystemUtil::UnpackLimits kSettingsArchiveLimits{64u * 1024u * 1024u, 128u * 1024u * 1024u, 4096};

class SettingsImportFileError final : public ExchangeError {
public:
    enum class Case { createExportFolder, convertToActual, uncompress, emptyArchive, invalidArchive, invalidEntry };
    explicit SettingsImportFileError(Case c, std::string detail = {});
    Case kind() const { return case_; }

private:
    Case case_;
};

// The user's answer to an import.
enum class ImportMode { full = 0, withoutAnnoyance = 1, cancel = 2 };

// Reads a settings archive or the older product's JSON export into items without
// changing anything, then applies chosen items inside the import frame.
class SettingsImportFile final : public SettingsImportBase {
public:
    SettingsImportFile(std::shared_ptr<SettingsImportApiService> apiService,
                       std::shared_ptr<UserSettingsServiceImpl> userSettingsService, SettingsImportStores stores,
                       std::shared_ptr<Legacy::LegacyMapper> mapper,
                       std::function<std::filesystem::path()> createBuildFolder);

    // A ".json" file (exactly) is the older product's export; anything else an archive.
    runtime::Task<std::vector<ExchangeSettingsContainer>> prefetch(std::filesystem::path file);
    std::vector<ExchangeSettingsContainer> prefetchActual(const std::filesystem::path& archive);
    std::vector<ExchangeSettingsContainer> prefetchLegacy(const std::filesystem::path& file);

    // Filters first, then the last legacy groups item, then the last preferences item,
    // then the commit. Leaves rolling back to stopImport.
    runtime::Task<void> importItems(std::vector<ExchangeSettingsContainer> items, ImportMode mode,
                                    std::vector<int64_t> annoyanceFiltersIds, std::shared_ptr<Progress> progress);
    runtime::Task<void> importContainer(ExchangeSettingsContainer item, std::shared_ptr<Progress> progress);

    static ExchangeSettingsModelManifest legacyManifest(ExchangeSettingsItemType type);

    // The local lists the user picked; without it no local list of an import is read.
    void setCustomListSource(CustomListSource source);

private:
    // Throws the entry's refusal when it holds more user rules than a content blocker can.
    void refuseUserRulesOverBound(const std::string& bytes, const std::string& name) const;
    // Takes out of the user-rules item each rule an older version stored holding U+0085,
    // U+2028 or U+2029 (its own export carries them), naming each as left out.
    void leaveOutRulesWithUnicodeLineBreaks(std::vector<ExchangeSettingsContainer>& items) const;
    // Throws the refusal of a user-rules item that the filter database would not take
    // whole, before the import changes anything.
    void refuseUnsavableUserRules(const std::vector<ExchangeSettingsContainer>& items) const;
    // An archive holds the user rules once: a second entry of them (hidden in another
    // folder, say) refuses the import, naming both entries.
    void refuseSecondUserRules(const std::vector<ExchangeSettingsContainer>& items) const;
    // Takes out a custom list the import may not read from where it names, before the
    // import changes anything, naming it as left out (one whose rules the archive carries
    // comes in from them, without the address, unless the user has a list installed from
    // that address, which is kept); the others are read from the checked address.
    // `installed`: the user's custom lists, address to title. Returns the addresses whose
    // installed list the clearing must spare.
    std::set<std::string> confineCustomLists(std::vector<ExchangeSettingsContainer>& items,
                                             const std::map<std::string, std::string>& installed) const;
    void importPreferencesItem(const ExchangeSettingsContainer& item, Progress& progress);

    std::shared_ptr<Legacy::LegacyMapper> mapper_;
    std::function<std::filesystem::path()> createBuildFolder_;
    mutable std::mutex customListLock_;
    CustomListSource customListSource_;
};

}  // namespace tessiva::app
