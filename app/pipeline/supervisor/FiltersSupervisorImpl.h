#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/devconfig/DeveloperConfig.h"
#include "app/core/events/EventBus.h"
#include "app/pipeline/mail/MailFiltersUpdater.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/pipeline/update/FiltersUpdateService.h"
#include "app/pipeline/updater/SafariFiltersUpdater.h"
#include "app/storage/settings/UserSettingsService.h"
#include "platform/runtime/Clock.h"

namespace tessiva::app {

struct FiltersSupervisorDependencies {
    std::shared_ptr<SafariFiltersStorage> safariFiltersStorage;
    std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater;
    std::shared_ptr<FiltersUpdateService> filtersUpdateService;
    std::shared_ptr<flm::FLMProtocol> filtersManager;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService;
    std::shared_ptr<EventBus> eventBus;
    std::shared_ptr<MailFiltersUpdater> mailFiltersUpdater;
};

// What the supervisor stands on besides its services; each member has a working default
// except `groupRoot`, which reset never removes.
struct FiltersSupervisorEnvironment {
    // The application-group container; reset refuses to remove it or any folder holding it.
    std::filesystem::path groupRoot;
    std::function<std::set<std::string>()> preferredLanguages;                 // the user's filter languages
    std::function<std::optional<double>(DevConfigProperty)> developerNumber;  // the developer configuration
    std::shared_ptr<runtime::Clock> clock;                                     // the system clock
    // What keeps the stored protection from matching the rule files (none by default);
    // any problem makes the start run a Safari update.
    std::function<std::vector<std::string>()> protectionProblems;
};

class FiltersSupervisorImpl final : public RestartableServiceBase,
                                    public FiltersSupervisor,
                                    public flm::FLMDelegate,
                                    public std::enable_shared_from_this<FiltersSupervisorImpl> {
public:
    static constexpr int64_t kFirstRunFilterId = 2;
    static constexpr int64_t kMailFilterId = 25;

    // Becomes the manager's delegate and, on a fresh database, installs the catalogue
    // and enables the default filters.
    static std::shared_ptr<FiltersSupervisorImpl> create(FiltersSupervisorDependencies dependencies,
                                                         FiltersSupervisorEnvironment environment);

    void start() override;
    void stop() override;
    runtime::Task<void> reset() override;
    const flm::FLMConstants& filtersSpecialIds() const override { return filtersSpecialIds_; }

    // Installs every catalogue filter not installed yet; the filters as they were when
    // none was installed before, else an empty list.
    std::vector<flm::FilterInfo> installIndexFilters();

    // FlmApi::Interact
    runtime::Task<void> setFilters(std::vector<int64_t> ids, bool enabled) override;
    runtime::Task<void> switchLanguageSpecific(bool enabled) override;
    runtime::Task<void> updateCustomFilterMetadata(int64_t filterId, std::string title, bool trusted) override;
    runtime::Task<void> removeCustomFilters(std::vector<int64_t> ids) override;
    runtime::Task<int64_t> installCustomFilter(std::string url, bool isTrusted, std::optional<std::string> title,
                                               std::optional<std::string> description,
                                               flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere,
                                               std::shared_ptr<std::string> failure = nullptr) override;
    runtime::Task<int64_t> installCustomFilter(CustomFilterDTO filter) override;
    runtime::Task<void> removeFilters(std::set<int64_t> keptCustomIds) override;

    // FlmApi::ReadOnly
    runtime::Task<std::vector<flm::FilterInfo>> getAllFilters() override;
    runtime::Task<std::vector<flm::FilterInfo>> getEnabledFilters() override;
    runtime::Task<std::vector<int64_t>> getEnabledFilterIds() override;
    runtime::Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> getStoredFilterMetadataWithRulesCount() override;
    runtime::Task<std::vector<flm::ActiveFilterInfo>> getActiveRulesInfo() override;
    runtime::Task<std::vector<flm::FilterRule>> getRules(int64_t filterId) override;
    runtime::Task<FiltersIndexRef> getFiltersIndex() override;
    runtime::Task<std::optional<flm::FilterMetadata>> fetchFilterMetadata(
        std::string url, flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere) override;

    // FlmApi::Transactions
    // The Safari update waits from the begin to the commit or rollback: what it would
    // read in between may still be undone.
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;

    // FlmApi::Update
    void filtersForceUpdate() override;

    // FlmApi::UserRules
    runtime::Task<std::vector<flm::FilterRule>> getUserRules() override;
    runtime::Task<std::vector<std::string>> getUserRuleTexts() override;
    runtime::Task<std::string> getUserRulesAsString() override;
    runtime::Task<bool> isUserRulesEnabled() override;
    runtime::Task<void> saveUserRules(std::vector<flm::FilterRule> rules) override;
    runtime::Task<void> saveUserRules(std::string text) override;
    runtime::Task<bool> addUserRule(std::string rule) override;
    runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption option) override;
    runtime::Task<void> removeUserRules() override;

    // flm::FLMDelegate
    void onFatalError(flm::FLMProtocol& flm) override;
    std::string databaseProblem() const override;
    void willUpdateFilters() override;
    void didUpdateFilters(const flm::FiltersUpdateOutcome& outcome) override;
    void didPullMetadata(const std::exception_ptr& error) override;
    std::optional<double> diffUpdatePeriodOverride() const override;
    std::optional<double> fullUpdatePeriodOverride() const override;
    std::optional<double> timerPeriodOverride() const override;

    FiltersSupervisorImpl(FiltersSupervisorDependencies dependencies, FiltersSupervisorEnvironment environment);

private:
    void enableDefaultFilters();
    void runStartSequence();
    void removeDatabaseFolder();
    FiltersIndexRef buildFiltersIndex();
    void setUpdateInProgress(bool value);
    void requestSafariUpdate() { safariFiltersUpdater_->requestUpdate(); }
    // The Safari request, then the Mail request.
    void requestBothUpdates();
    static runtime::Task<void> refreshIndexAfterPull(std::shared_ptr<FiltersSupervisorImpl> self);

    std::shared_ptr<SafariFiltersStorage> safariFiltersStorage_;
    std::shared_ptr<SafariFiltersUpdater> safariFiltersUpdater_;
    // A transaction begun here holds the Safari updates until its commit or rollback.
    std::atomic<bool> transactionHoldsUpdates_{false};
    std::shared_ptr<MailFiltersUpdater> mailFiltersUpdater_;
    std::shared_ptr<FiltersUpdateService> filtersUpdateService_;
    std::shared_ptr<flm::FLMProtocol> filtersManager_;
    std::shared_ptr<UserSettingsServiceImpl> userSettingsService_;
    std::shared_ptr<EventBus> eventBus_;
    FiltersSupervisorEnvironment env_;
    std::mutex lock_;
    bool isFiltersUpdateInProgress_ = false;
    mutable std::mutex problemMutex_;
    std::string databaseProblem_;
    flm::FLMConstants filtersSpecialIds_;
};

// "[1, 2, 3]"
std::string filterIdsDescription(const std::vector<int64_t>& ids);
// "ruleTexts([\"a\", \"b\"])" or "matching(<predicate>)"
std::string removeOptionDescription(const flm::UserRulesRemoveOption& option);
// Whether removing `folder` would remove `root` too (the same folder or one holding it).
bool folderHolds(const std::filesystem::path& folder, const std::filesystem::path& root);

}  // namespace tessiva::app
