/*
 * Stands in for the filter database in the updater's tests. A test sets the rules, and a run on a
 * worker thread reads them back through getActiveRulesInfo(), which counts the read and may call a
 * hook, so the test can tell how many runs got that far and hold one there. What allFilters lists
 * is the other scripted answer. The remaining overrides return fixed values and store nothing, so
 * calling them does not alter a later answer.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "flm/client/FLMProtocol.h"

namespace tessiva::app::testing {

// A filter-list manager that answers its active rules from what the test set and
// gives neutral answers to everything else.
class FakeFilterListManager : public flm::FLMProtocol {
public:
    void setActiveRules(std::vector<flm::ActiveFilterInfo> rules) {
        std::lock_guard guard(mutex_);
        active_ = std::move(rules);
    }
    // Called inside getActiveRulesInfo(), for tests that hold a run in its first stage.
    void setOnRead(std::function<void()> hook) {
        std::lock_guard guard(mutex_);
        onRead_ = std::move(hook);
    }
    int reads() const { return reads_.load(); }

    // Copies the hook and the rules under the lock, then works on the copies. Rules set by the
    // hook therefore show at the next read, not in this one's answer.
    std::vector<flm::ActiveFilterInfo> getActiveRulesInfo() override {
        std::function<void()> hook;
        std::vector<flm::ActiveFilterInfo> rules;
        {
            std::lock_guard guard(mutex_);
            hook = onRead_;
            rules = active_;
        }
        // Counted before the hook runs, so a test can wait for reads() to reach 1 and know that a
        // run is being held inside.
        ++reads_;
        // Called with mutex_ released, so a hook may block, or call setActiveRules() or
        // setOnRead(), without a deadlock. An unset hook is empty, and calling it would throw
        // std::bad_function_call.
        if (hook) hook();
        return rules;
    }

    flm::FLMConstants constants() override { return {-1, 0, -1, -1, -2}; }

    std::shared_ptr<flm::FLMDelegate> delegate() const override { return nullptr; }
    void setDelegate(std::weak_ptr<flm::FLMDelegate>) override {}
    std::string databasePath() override { return {}; }
    std::string databaseName() override { return {}; }
    bool ensureFiltersDbExists(bool) override { return true; }
    bool isIndexFilterInstalled(int64_t) override { return false; }
    bool isFilterEnabled(int64_t) override { return false; }
    bool isFilterTrusted(int64_t) override { return false; }
    bool hasDisabledRules(int64_t) override { return false; }
    std::optional<flm::FilterMetadata> fetchFilterMetadata(const std::string&, flm::ListAddressOrigin) override {
        return std::nullopt;
    }
    std::optional<std::pair<flm::FilterMetadata, std::string>> fetchFilterMetadataWithBody(const std::string&,
                                                                                         flm::ListAddressOrigin) override {
        return std::nullopt;
    }
    std::optional<flm::FilterInfo> getFilter(int64_t) override { return std::nullopt; }
    // Ignores both the predicate and allFilters: a test that fills allFilters still gets nothing
    // here.
    std::vector<flm::FilterInfo> selectFilters(const std::function<bool(const flm::FilterInfo&)>&) override {
        return {};
    }
    std::vector<std::pair<flm::FilterInfo, int64_t>> getStoredFilterMetadataWithRulesCount() override { return {}; }
    // Decides what an empty rule list means to the updater: with no filter listed the run fails
    // and the blockers keep their rules; with one listed the run goes on and empties them.
    std::vector<flm::FilterInfo> getAllFilters() override { return allFilters; }
    // Not covered by mutex_: assign it only while no run can read it, as when the next run still
    // waits on the manual clock.
    std::vector<flm::FilterInfo> allFilters;  // what the database lists
    std::vector<flm::FilterInfo> getInstalledFilters() override { return {}; }
    std::vector<flm::FilterInfo> getEnabledFilters() override { return {}; }
    std::vector<flm::FilterRule> getFilterRules(int64_t) override { return {}; }
    std::optional<std::pair<std::string, std::string>> getRulesContent(int64_t) override { return std::nullopt; }
    std::string getEnabledRulesContent(int64_t) override { return {}; }
    std::vector<flm::FilterGroup> getGroups() override { return {}; }
    std::vector<flm::FilterTag> getTags() override { return {}; }
    // Keeps nothing: isFilterEnabled() stays false and getEnabledFilters() stays empty whatever is
    // passed.
    void setFilters(const flm::FilterIdList&, bool) override {}
    bool setRules(const std::vector<std::string>&, int64_t, bool) override { return false; }
    bool saveActiveRules(int64_t, const std::string&) override { return false; }
    bool saveDisabledRules(const std::vector<std::string>&, int64_t) override { return false; }
    bool uninstallFilter(int64_t) override { return false; }
    void setIndexFilters(const flm::FilterIdList&, bool) override {}
    void uninstallIndexFilters() override {}
    void setCustomFilters(const flm::FilterIdList&, bool) override {}
    void updateCustomFilterMetadata(int64_t, const std::string&, bool) override {}
    void removeCustomFilters() override {}
    bool removeCustomFilters(const flm::FilterIdList&) override { return false; }
    // Installs nothing and leaves the string behind the last pointer unwritten.
    int64_t installCustomFilter(const std::string&, bool, const std::optional<std::string>&,
                                const std::optional<std::string>&, flm::ListAddressOrigin, std::string*) override {
        return -2;
    }
    int64_t installCustomFilterFromString(const std::string&, std::chrono::system_clock::time_point, bool, bool,
                                          const std::string&, const std::optional<std::string>&,
                                          const std::optional<std::string>&) override {
        return -2;
    }
    bool isUserRulesEnabled() override { return true; }
    std::vector<flm::FilterRule> getUserRules() override { return {}; }
    std::vector<flm::FilterRule> getUserRules(const std::string&) override { return {}; }
    // Reports success but stores nothing, so getUserRules() stays empty afterwards.
    bool saveUserRules(const std::vector<flm::FilterRule>&) override { return true; }
    bool saveUserRules(const std::string&) override { return true; }
    bool addUserRule(const std::string&, bool) override { return false; }
    bool removeUserRules(const flm::UserRulesRemoveOption&) override { return false; }
    void removeUserRules() override {}
    // No transaction is ever open here; the updater tests call holdForTransaction() and
    // releaseAfterTransaction() on the updater themselves.
    bool beginTransaction() override { return false; }
    bool commitTransaction() override { return false; }
    bool rollbackTransaction() override { return false; }
    void startPeriodicalUpdates(std::optional<double>, std::optional<double>) override {}
    void stopPeriodicalUpdates() override {}
    void updateFilters(bool, bool) override {}
    void updateFiltersByIds(const flm::FilterIdList&, bool, bool) override {}

private:
    std::mutex mutex_;
    std::vector<flm::ActiveFilterInfo> active_;
    std::function<void()> onRead_;
    std::atomic<int> reads_{0};
};

}  // namespace tessiva::app::testing
