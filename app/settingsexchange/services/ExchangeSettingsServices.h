#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <memory>
#include <set>
#include <vector>

#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/pipeline/updater/SafariFiltersUpdater.h"
#include "app/settingsexchange/model/FilterTransferRecords.h"
#include "platform/runtime/Runtime.h"

namespace tessiva::app {

// The import's filter database transaction.
class SettingsImportBaseApiService {
public:
    virtual ~SettingsImportBaseApiService() = default;
    virtual FiltersSupervisor& filtersSupervisor() = 0;
    virtual bool beginDbTransaction() = 0;
    virtual bool commitDbTransaction() = 0;
    virtual bool rollbackDbTransaction() = 0;
};

// What became of one filter an import applies: applied; left out alone, the rest of the
// import going on (`leftOut` names it and says why, for the user); or failed, which undoes
// the import.
struct FilterImport {
    enum class Outcome { applied, leftOut, failed };
    Outcome outcome = Outcome::failed;
    std::string leftOut{};
};

// What the import does to one filter and to the older product's enabled groups.
class SettingsImportBlockingFilterApiService {
public:
    virtual ~SettingsImportBlockingFilterApiService() = default;
    virtual runtime::Task<FilterImport> importFilter(FilterDTO filter) = 0;
    virtual runtime::Task<void> disableFiltersOutsideGroups(std::set<int64_t> groupIds) = 0;
};

class SettingsImportApiService : public SettingsImportBaseApiService, public SettingsImportBlockingFilterApiService {};

// What the export reads.
class SettingsExportApiService {
public:
    virtual ~SettingsExportApiService() = default;
    // The custom and the enabled filters, in the manager's order.
    virtual runtime::Task<std::vector<FilterMetaDTO>> filtersForExport() = 0;
    virtual runtime::Task<std::vector<FilterRuleDTO>> rulesForExport(int64_t filterId) = 0;
    // The id of the user-rules filter.
    virtual int64_t userRulesId() = 0;
};

// Everything the settings exchange does to filters goes through here to the supervisor.
// Failures are reported by the results and in the log, never thrown.
class ExchangeSettingsServices final : public SettingsImportApiService, public SettingsExportApiService {
public:
    // The whole body of a list on the web an import names, or why it could not be had.
    struct FetchedList {
        std::optional<std::string> body;
        std::string failure;
    };
    using ListFetch = std::function<FetchedList(const std::string& url)>;
    // `fetchList`: null fetches over http(s), each connection (redirects too) only to a
    // public address, at most 64 MiB.
    ExchangeSettingsServices(std::shared_ptr<FiltersSupervisor> supervisor,
                             std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater, ListFetch fetchList = {});

    FiltersSupervisor& filtersSupervisor() override { return *supervisor_; }
    bool beginDbTransaction() override;
    bool commitDbTransaction() override;
    bool rollbackDbTransaction() override;

    runtime::Task<FilterImport> importFilter(FilterDTO filter) override;
    runtime::Task<void> disableFiltersOutsideGroups(std::set<int64_t> groupIds) override;

    runtime::Task<std::vector<FilterMetaDTO>> filtersForExport() override;
    runtime::Task<std::vector<FilterRuleDTO>> rulesForExport(int64_t filterId) override;
    int64_t userRulesId() override { return supervisor_->filtersSpecialIds().userRulesId; }

private:
    // `previous`: the custom lists installed from the record's address, removed once the
    // record's list is in and kept when it cannot come.
    runtime::Task<FilterImport> importCustomFilter(FilterDTO filter, std::vector<flm::FilterInfo> previous);

    std::shared_ptr<FiltersSupervisor> supervisor_;
    std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater_;
    ListFetch fetchList_;
};

// How an import names the user's list it keeps because the archive's copy of its address
// could not come.
std::string keptListText(const std::string& title);

// The install record of a custom filter, or nothing when a required field is missing or
// the update time is not a finite number of seconds within the 64-bit range.
std::optional<CustomFilterDTO> customFilterRecord(const FilterMetaDTO& meta, std::vector<std::string> rules);

}  // namespace tessiva::app
