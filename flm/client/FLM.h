#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "flm/client/DatabaseRecovery.h"
#include "flm/client/DirectoryOperations.h"
#include "flm/client/FLMFacade.h"
#include "flm/client/FLMProtocol.h"
#include "flm/client/FilesystemDirectorySavepoint.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/SerialQueue.h"
#include "shared/errors/ErrorLogging.h"
#include "shared/logger/Logger.h"

namespace tessiva::flm {

struct FLMConfig {
    filter_list_manager::FilterListType kind = filter_list_manager::STANDARD;
    std::string dbDirPath;
    std::string defaultDbDirPath;  // the shipped database folder in the bundle
    std::string metadataUrl;
    std::string i18nURL;
    std::string locale;  // the user's locale when empty
    bool autoLiftUpDatabase = false;
    std::vector<std::string> filtersCompilationPolicyConstants;
    std::string appName;
    std::string version;
    // The most user rules an addition may leave (what one content blocker holds); 0: no bound.
    std::size_t maxUserRules = 0;
    // Rules an addition may add past that bound: the per-site switch's own rules, so that
    // a person whose list is past it (a list from before the bound) can still switch a site.
    std::function<bool(std::string_view rule)> exemptFromUserRulesBound;
};

// What the service stands on; every member has a working default.
struct FLMEnvironment {
    std::function<FrameworkLibrary()> loadFramework;  // the framework in the bundle's lib/
    std::shared_ptr<runtime::Clock> clock;            // the system clock
    FileOperations files = FileOperations::real();
    // Why a database file cannot be used, or nothing when it is sound (databaseDamage).
    std::function<std::optional<std::string>(const std::filesystem::path&)> databaseDamage;
};

// The main application's filter-list manager service over the framework facade.
//
// Framework calls pass a gate: each call holds it shared for its own length;
// transactions, rollbacks and the seeding of the database folder hold it exclusively,
// and the framework's handle is freed before a folder is swapped and made anew after,
// so the framework never writes into a folder that is being copied or replaced.
// Read-modify-write edits of rules are serialised among themselves.
class FLM final : public FLMProtocol {
public:
    using Config = FLMConfig;
    using Environment = FLMEnvironment;

    static constexpr int32_t kRequestTimeoutMs = 60000;
    static constexpr double kDefaultTimerPeriod = 3600;
    static constexpr double kPullMetadataPeriod = 604800;
    static constexpr double kMinimumFirstDelay = 1;
    static constexpr int64_t kLooseTimeoutPerFilter = 10;

    explicit FLM(Config config, std::weak_ptr<FLMDelegate> delegate = {}, Environment environment = {});
    ~FLM() override;
    FLM(const FLM&) = delete;
    FLM& operator=(const FLM&) = delete;

    // The framework configuration built from the service's configuration.
    filter_list_manager::Configuration flmConfig();
    // Waits until every update pass queued so far has run.
    void drainUpdateQueue();
    const Config& config() const { return cfg_; }

    std::shared_ptr<FLMDelegate> delegate() const override;
    void setDelegate(std::weak_ptr<FLMDelegate> delegate) override;
    std::string databasePath() override;
    std::string databaseName() override;
    std::string fatalErrorDescription() override;
    FLMConstants constants() override;
    bool ensureFiltersDbExists(bool force) override;

    bool isIndexFilterInstalled(int64_t filterId) override;
    bool isFilterEnabled(int64_t filterId) override;
    bool isFilterTrusted(int64_t filterId) override;
    bool hasDisabledRules(int64_t filterId) override;
    std::optional<FilterMetadata> fetchFilterMetadata(const std::string& url,
                                                      ListAddressOrigin origin = ListAddressOrigin::elsewhere) override;
    std::optional<std::pair<FilterMetadata, std::string>> fetchFilterMetadataWithBody(
        const std::string& url, ListAddressOrigin origin = ListAddressOrigin::elsewhere) override;
    std::optional<FilterInfo> getFilter(int64_t filterId) override;
    std::vector<FilterInfo> selectFilters(const std::function<bool(const FilterInfo&)>& predicate) override;
    std::vector<std::pair<FilterInfo, int64_t>> getStoredFilterMetadataWithRulesCount() override;
    std::vector<FilterInfo> getAllFilters() override;
    std::vector<FilterInfo> getInstalledFilters() override;
    std::vector<FilterInfo> getEnabledFilters() override;
    std::vector<ActiveFilterInfo> getActiveRulesInfo() override;
    std::vector<FilterRule> getFilterRules(int64_t filterId) override;
    std::optional<std::pair<std::string, std::string>> getRulesContent(int64_t filterId) override;
    std::string getEnabledRulesContent(int64_t filterId) override;
    std::vector<FilterGroup> getGroups() override;
    std::vector<FilterTag> getTags() override;

    void setFilters(const FilterIdList& ids, bool enabled) override;
    bool setRules(const std::vector<std::string>& rules, int64_t filterId, bool enabled) override;
    bool saveActiveRules(int64_t filterId, const std::string& filePath) override;
    bool saveDisabledRules(const std::vector<std::string>& rules, int64_t filterId) override;
    bool uninstallFilter(int64_t filterId) override;
    void setIndexFilters(const FilterIdList& ids, bool installed) override;
    void uninstallIndexFilters() override;
    void setCustomFilters(const FilterIdList& ids, bool trusted) override;
    void updateCustomFilterMetadata(int64_t filterId, const std::string& title, bool trusted) override;
    void removeCustomFilters() override;
    bool removeCustomFilters(const FilterIdList& ids) override;
    int64_t installCustomFilter(const std::string& url, bool isTrusted, const std::optional<std::string>& title,
                                const std::optional<std::string>& description,
                                ListAddressOrigin origin = ListAddressOrigin::elsewhere,
                                std::string* failure = nullptr) override;
    int64_t installCustomFilterFromString(const std::string& subscriptionUrl,
                                          std::chrono::system_clock::time_point lastDownloadTime, bool isEnabled,
                                          bool isTrusted, const std::string& filterBody,
                                          const std::optional<std::string>& title,
                                          const std::optional<std::string>& description) override;

    bool isUserRulesEnabled() override;
    std::vector<FilterRule> getUserRules() override;
    std::vector<FilterRule> getUserRules(const std::string& withText) override;
    // Throw UserRulesRefused, before anything is written, when a rule cannot be one (too
    // long, only blanks, a control character).
    bool saveUserRules(const std::vector<FilterRule>& rules) override;
    bool saveUserRules(const std::string& text) override;
    // Throws UserRulesRefused for a rule that cannot be one, UserRulesOverBound when a
    // new rule would pass cfg.maxUserRules (unless the configuration exempts it).
    bool addUserRule(const std::string& rule, bool toBeggining) override;
    bool removeUserRules(const UserRulesRemoveOption& option) override;
    void removeUserRules() override;

    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    // Waits until no transaction is open, at most `bound`; true when none is. A stopping
    // program lets the transaction it is in finish rather than leave it half done.
    bool waitForTransactionEnd(std::chrono::milliseconds bound);
    // Undoes a transaction that a stopped program left open, at once rather than at the
    // first use of the database, so that a start can restore what it saved with it
    // before anything reads that.
    void restoreInterruptedTransaction();

    void startPeriodicalUpdates(std::optional<double> diffUpdatePeriod,
                                std::optional<double> fullUpdatePeriod) override;
    void stopPeriodicalUpdates() override;
    void updateFilters(bool fullUpdate, bool pullMetadata) override;
    void updateFiltersByIds(const FilterIdList& ids, bool ignoreFiltersExpiration, bool ignoreFiltersStatus) override;

private:
    enum class FacadeState { notCreated, present, absent };

    struct FacadeLease {
        std::shared_lock<std::shared_mutex> lock;
        FLMFacade* facade = nullptr;
    };

    struct Flags {
        bool periodicalUpdateStarted = false;
        bool shouldRestartUpdates = false;
        bool hasActiveTransaction = false;
    };

    // --- framework access (FLM.cpp)
    const FrameworkLibrary* library();
    FacadeLease acquireFacade();
    // Under the exclusive gate; true when the delegate must hear of a fatal error.
    bool createFacadeLocked();
    void recordFatalError(const std::exception_ptr& error);
    // Under the exclusive gate, once, before the folder is first used: a transaction
    // that a stopped program left open is undone from its backup.
    void restoreInterruptedTransactionLocked();
    void notifyFatalError();
    // Runs `swap` with the gate held exclusively and the framework closed; the
    // framework is opened again afterwards when it was open before. `fatal` tells
    // whether reopening failed; the caller tells the delegate once it holds no lock.
    struct SwapOutcome {
        bool ok = false;
        bool fatal = false;
    };
    SwapOutcome withFrameworkClosed(const std::function<bool()>& swap);
    std::optional<std::string> frameworkDatabasePath();
    std::string fallbackDatabaseName() const;
    bool holdsGateExclusively() const;

    // One framework call under the shared gate. Nothing when the framework is not
    // available or the call failed; both are logged under `function`.
    template <class Fn>
    auto call(std::string_view function, Fn&& fn) -> std::optional<std::invoke_result_t<Fn&, FLMFacade&>>;

    // Ids narrowed to the framework's 32 bits; nothing (logged) when one does not fit.
    std::optional<FilterIds> narrowIds(std::string_view function, const FilterIdList& ids);
    std::optional<int32_t> narrowId(std::string_view function, int64_t id);

    // --- logging
    template <class Producer>
    void log(LogLevel level, std::string_view function, Producer&& text) {
        Logger::shared().log(level, std::forward<Producer>(text), kLogFile, function);
    }
    // "<database name>: <text>"
    template <class Producer>
    void logPrefixed(LogLevel level, std::string_view function, Producer&& text) {
        log(level, function, [&] { return databaseName() + ": " + std::string(text()); });
    }
    void logNotInitialized(std::string_view function, bool fallbackName = false);
    // The error lines: "<message>: <error as a platform error object>", the error alone
    // without a message; the message is built only when the line is written.
    void logFailure(std::string_view function, const std::function<std::string()>& message,
                    const std::exception_ptr& error);

    // --- transactions (FLMTransactions.cpp), under lock_
    // Closes the open transaction; false (logged) when none is open.
    bool closeTransactionLk(std::string_view function);
    // Puts the newest backup back with the framework closed; a failure is logged.
    SwapOutcome restoreBackupLk(std::string_view function);
    // Restarts the schedule a transaction paused.
    void restartPausedScheduleLk();

    // --- seeding (FLMSeeding.cpp)
    bool workingDirectoryHasDatabase() const;
    bool seedWorkingDirectory(bool force);
    // Under the exclusive gate, before the framework opens the folder: a damaged
    // database folder is set aside (never deleted) so the seed takes its place; what
    // of the user's data could be read from it is returned for restoring.
    std::optional<SalvagedUserData> setDamagedDatabaseAside();
    // Why a database file cannot be used: damaged, or emptied of the catalogue's filters.
    std::optional<std::string> databaseFault(const std::filesystem::path& database);
    // Why a savepoint folder cannot stand for the database folder: no database in it, or
    // one that cannot be used.
    std::optional<std::string> backupFault(const std::filesystem::path& backup);
    // Under the exclusive gate, with the framework open on the fresh seed.
    void restoreSalvagedUserData(const SalvagedUserData& data);

    // --- queries (FLMQueries.cpp)
    std::optional<filter_list_manager::StoredFilterMetadata> getStoredFilterMetadata(std::string_view function,
                                                                                    int64_t filterId);
    std::optional<filter_list_manager::FilterListRulesRaw> firstRulesRecord(std::string_view function,
                                                                           int64_t filterId);

    // --- user rules (FLMRules.cpp)
    // The user rules as lines and their disabled texts as a set.
    std::optional<std::pair<std::vector<std::string>, std::unordered_set<std::string>>> readUserRules(
        std::string_view function);
    bool sendUserRules(std::string_view function, const std::vector<std::string>& rules,
                       const std::vector<std::string>& disabledRules);
    void setUserRulesUpdateTime();

    // --- scheduled updates (FLMUpdates.cpp)
    void startPeriodicalUpdatesWithLk(std::optional<double> diffUpdatePeriod, std::optional<double> fullUpdatePeriod);
    void stopPeriodicalUpdatesLk();
    void scheduleUpdateTimerLk();
    double timerPeriodLk();
    double fullUpdatePeriodLk();
    double diffUpdatePeriodLk();
    void tick();
    void runUpdatePass(bool fullUpdate, bool pullMetadata);
    void runUpdateByIdsPass(const FilterIdList& ids, bool ignoreFiltersExpiration, bool ignoreFiltersStatus);
    FiltersUpdateOutcome performUpdate(const std::string& errorContext,
                                       const std::function<std::optional<filter_list_manager::UpdateResult>(
                                           FLMFacade&)>& updateAction);
    double nowSeconds() const;

    static constexpr std::string_view kLogFile = "FLM/FLM";

    const Config cfg_;
    Environment env_;

    // Framework.
    std::once_flag libraryOnce_;
    std::optional<FrameworkLibrary> library_;
    std::once_flag constantsOnce_;
    FLMConstants constants_;
    std::shared_mutex gate_;
    std::atomic<std::thread::id> exclusiveOwner_{};
    std::atomic<FacadeState> facadeState_{FacadeState::notCreated};
    std::unique_ptr<FLMFacade> facade_;
    bool interruptedTransactionChecked_ = false;  // under the exclusive gate

    mutable std::mutex delegateMutex_;
    std::mutex fatalErrorMutex_;
    std::string fatalError_;
    std::weak_ptr<FLMDelegate> delegate_;

    // Serialises read-modify-write edits of rule lists.
    std::mutex rulesEditMutex_;

    // Schedule and transactions, under lock_.
    std::mutex lock_;
    std::condition_variable transactionEnded_;
    Flags flagsLk_;
    double fullUpdatePeriodLk_ = 604800;
    double diffUpdatePeriodLk_ = std::numeric_limits<double>::infinity();
    std::unique_ptr<runtime::RepeatingTimer> updateTimerLk_;
    FilesystemDirectorySavepoint savepoint_;

    // Written only on the update queue (the last-update stamp is also read under lock_).
    std::atomic<double> lastUpdateTimestampUQ_{0};
    double lastFullUpdateTimestampUQ_ = 0;
    double lastPullMetadataTimestampUQ_ = 0;

    // Last: work on it uses the members above, and the destructor drains it first.
    runtime::SerialQueue updateQueue_;
};

template <class Fn>
auto FLM::call(std::string_view function, Fn&& fn) -> std::optional<std::invoke_result_t<Fn&, FLMFacade&>> {
    std::exception_ptr failure;
    {
        FacadeLease lease = acquireFacade();
        if (!lease.facade) {
            lease.lock.unlock();
            logNotInitialized(function);
            return std::nullopt;
        }
        try {
            return fn(*lease.facade);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    logFailure(function, [this] { return databaseName(); }, failure);
    return std::nullopt;
}

}  // namespace tessiva::flm
