#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flm/client/FLMModel.h"

namespace tessiva::flm {

class FLMProtocol;

using FilterIdList = std::vector<int64_t>;

// Told when the framework cannot be created or its database cannot be lifted up.
class FLMFatalErrorDelegate {
public:
    virtual ~FLMFatalErrorDelegate() = default;
    // Logs "FLM fatal error " and the service by default.
    virtual void onFatalError(FLMProtocol& flm);
};

// Hears about every update pass; called on the update queue.
class FLMUpdateDelegate {
public:
    virtual ~FLMUpdateDelegate() = default;
    virtual void willUpdateFilters() {}
    virtual void didUpdateFilters(const FiltersUpdateOutcome& /*outcome*/) {}
    // `error` is null when the pull succeeded.
    virtual void didPullMetadata(const std::exception_ptr& /*error*/) {}
};

// Period overrides in seconds; read while the service holds its lock, so they must
// not call back into the service.
class FLMUpdatePeriodDelegate {
public:
    virtual ~FLMUpdatePeriodDelegate() = default;
    virtual std::optional<double> diffUpdatePeriodOverride() const { return std::nullopt; }
    virtual std::optional<double> fullUpdatePeriodOverride() const { return std::nullopt; }
    virtual std::optional<double> timerPeriodOverride() const { return std::nullopt; }
};

class FLMDelegate : public FLMFatalErrorDelegate, public FLMUpdateDelegate, public FLMUpdatePeriodDelegate {};

// The filter-list manager service as the rest of the application sees it. No
// operation throws: failures are logged and give a neutral result.
class FLMProtocol {
public:
    virtual ~FLMProtocol() = default;

    virtual std::shared_ptr<FLMDelegate> delegate() const = 0;
    virtual void setDelegate(std::weak_ptr<FLMDelegate> delegate) = 0;
    virtual std::string databasePath() = 0;
    virtual std::string databaseName() = 0;
    // What made the filter database unusable at the last fatal error (it could not be
    // opened or lifted up, say the disk is full), for the user; empty when nothing did.
    virtual std::string fatalErrorDescription() { return {}; }
    virtual FLMConstants constants() = 0;
    virtual bool ensureFiltersDbExists(bool force) = 0;

    // Queries.
    virtual bool isIndexFilterInstalled(int64_t filterId) = 0;
    virtual bool isFilterEnabled(int64_t filterId) = 0;
    virtual bool isFilterTrusted(int64_t filterId) = 0;
    virtual bool hasDisabledRules(int64_t filterId) = 0;
    virtual std::optional<FilterMetadata> fetchFilterMetadata(const std::string& url,
                                                              ListAddressOrigin origin = ListAddressOrigin::elsewhere) = 0;
    virtual std::optional<std::pair<FilterMetadata, std::string>> fetchFilterMetadataWithBody(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) = 0;
    virtual std::optional<FilterInfo> getFilter(int64_t filterId) = 0;
    virtual std::vector<FilterInfo> selectFilters(const std::function<bool(const FilterInfo&)>& predicate) = 0;
    virtual std::vector<std::pair<FilterInfo, int64_t>> getStoredFilterMetadataWithRulesCount() = 0;
    virtual std::vector<FilterInfo> getAllFilters() = 0;
    virtual std::vector<FilterInfo> getInstalledFilters() = 0;
    virtual std::vector<FilterInfo> getEnabledFilters() = 0;
    virtual std::vector<ActiveFilterInfo> getActiveRulesInfo() = 0;
    virtual std::vector<FilterRule> getFilterRules(int64_t filterId) = 0;
    virtual std::optional<std::pair<std::string, std::string>> getRulesContent(int64_t filterId) = 0;
    virtual std::string getEnabledRulesContent(int64_t filterId) = 0;
    virtual std::vector<FilterGroup> getGroups() = 0;
    virtual std::vector<FilterTag> getTags() = 0;

    // Changes of filters and custom filters.
    virtual void setFilters(const FilterIdList& ids, bool enabled) = 0;
    virtual bool setRules(const std::vector<std::string>& rules, int64_t filterId, bool enabled) = 0;
    virtual bool saveActiveRules(int64_t filterId, const std::string& filePath) = 0;
    virtual bool saveDisabledRules(const std::vector<std::string>& rules, int64_t filterId) = 0;
    virtual bool uninstallFilter(int64_t filterId) = 0;
    virtual void setIndexFilters(const FilterIdList& ids, bool installed) = 0;
    virtual void uninstallIndexFilters() = 0;
    virtual void setCustomFilters(const FilterIdList& ids, bool trusted) = 0;
    virtual void updateCustomFilterMetadata(int64_t filterId, const std::string& title, bool trusted) = 0;
    virtual void removeCustomFilters() = 0;
    virtual bool removeCustomFilters(const FilterIdList& ids) = 0;
    // `failure`, when given, gets what refused a failed install, for the user.
    virtual int64_t installCustomFilter(const std::string& url, bool isTrusted, const std::optional<std::string>& title,
                                        const std::optional<std::string>& description,
                                        ListAddressOrigin origin = ListAddressOrigin::elsewhere,
                                        std::string* failure = nullptr) = 0;
    virtual int64_t installCustomFilterFromString(const std::string& subscriptionUrl,
                                                  std::chrono::system_clock::time_point lastDownloadTime,
                                                  bool isEnabled, bool isTrusted, const std::string& filterBody,
                                                  const std::optional<std::string>& title,
                                                  const std::optional<std::string>& description) = 0;

    // User rules.
    virtual bool isUserRulesEnabled() = 0;
    virtual std::vector<FilterRule> getUserRules() = 0;
    virtual std::vector<FilterRule> getUserRules(const std::string& withText) = 0;
    // False when the manager refused the list (it was logged); nothing was saved then.
    virtual bool saveUserRules(const std::vector<FilterRule>& rules) = 0;
    virtual bool saveUserRules(const std::string& text) = 0;
    virtual bool addUserRule(const std::string& rule, bool toBeggining) = 0;
    virtual bool removeUserRules(const UserRulesRemoveOption& option) = 0;
    virtual void removeUserRules() = 0;

    // Transactions.
    virtual bool beginTransaction() = 0;
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;

    // Scheduled updates; periods in seconds.
    virtual void startPeriodicalUpdates(std::optional<double> diffUpdatePeriod,
                                        std::optional<double> fullUpdatePeriod) = 0;
    virtual void stopPeriodicalUpdates() = 0;
    virtual void updateFilters(bool fullUpdate, bool pullMetadata) = 0;
    virtual void updateFiltersByIds(const FilterIdList& ids, bool ignoreFiltersExpiration,
                                    bool ignoreFiltersStatus) = 0;
};

}  // namespace tessiva::flm
