/*
 * Lets a test run an import against filters held in maps, then read back the resulting state and a
 * text log of the calls made. The supervisor's changing calls pass through record(), which logs
 * the call and runs the test's hook before the state is touched. A transaction is one full copy of
 * the state: begin takes it, rollback puts it back, commit drops it. Flags and hooks make a step
 * fail or let a test act in the middle of an import. Stores puts the real settings service over
 * preferences on disk and an in-memory keychain, and run() blocks until a task is done.
 */
#pragma once

// An in-memory filters supervisor with a savepoint transaction, and the stores an
// import works on, all in a temporary folder.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/async/RestartableService.h"
#include "app/pipeline/index/FiltersIndex.h"
#include "app/pipeline/supervisor/FiltersSupervisor.h"
#include "app/storage/keychain/tests/MemoryItemStore.h"
#include "app/storage/settings/UserSettingsService.h"
#include "app/storage/support/ProductIdentifiers.h"
#include "platform/preferences/UserDefaults.h"
#include "testsupport/TempDir.h"

namespace tessiva::app::exchange_fakes {

// Everything a rollback restores, copied as a whole. The defaulted comparison lets a test check
// that an undone import left the state exactly as it was, the next custom id included.
struct FilterState {
    // Keyed by filter id, so the getters below return filters in ascending id order.
    std::map<int64_t, flm::FilterInfo> filters;
    std::map<int64_t, std::vector<flm::FilterRule>> rules;
    int64_t nextCustomId = 1000;
    bool operator==(const FilterState&) const = default;
};

class FakeSupervisor final : public RestartableServiceBase, public FiltersSupervisor {
public:
    FakeSupervisor() {
        constants.userRulesId = 0;
        constants.customGroupId = 101;
        constants.invalidFilterId = -1;
        constants.smallestFilterId = 0;
    }

    // What the tests set up and read.
    FilterState state;
    flm::FLMConstants constants;
    // The ids getFiltersIndex puts in the annoyance group. They need no entry in `state`: an id
    // listed here counts as an annoyance even when no such filter is installed.
    std::vector<int64_t> annoyanceIds{18, 19, 20, 21, 22};
    bool refuseBegin = false;
    // A refused commit keeps the savepoint, so the rollback that follows can still restore the
    // state.
    bool refuseCommit = false;
    // An install then returns invalidFilterId, as the manager does for a list it does not take.
    // The call is still logged, but no id is used up.
    bool failInstalls = false;
    std::vector<std::string> calls;
    // Set from a successful begin until commit or rollback; empty means that no transaction is
    // open.
    std::optional<FilterState> savepoint;
    std::function<void()> onRemoveFilters;  // runs inside removeFilters, like another program writing meanwhile
    std::function<void(const std::string&)> onRecord;  // runs after each recorded call
    int starts = 0;
    int stops = 0;
    // Guards `calls` only; `state` is changed without it.
    std::mutex mutex;

    // Replaces a filter that already has this id. The filter counts as installed, and its name
    // follows from the id: 19 gives "Filter 19".
    void addFilter(int64_t id, int64_t group, bool enabled, bool custom = false, std::string url = {}) {
        flm::FilterInfo f;
        f.filterId = id;
        f.groupId = group;
        f.isEnabled = enabled;
        f.isInstalled = true;
        f.isCustom = custom;
        f.url = std::move(url);
        f.name = "Filter " + std::to_string(id);
        state.filters[id] = f;
    }
    // Skips ids a test has already added: with 1000 taken it returns 1001 and the counter moves to
    // 1002. An id freed by a removal is not given out again unless a rollback restores the
    // counter.
    int64_t newCustomId() {
        while (state.filters.count(state.nextCustomId)) ++state.nextCustomId;
        return state.nextCustomId++;
    }
    void record(std::string call) {
        {
            std::lock_guard g(mutex);
            calls.push_back(call);
        }
        // Called after the lock is released, since the mutex is not recursive and the hook may
        // itself make a recorded call. Callers record first and change the state afterwards, so
        // the hook still sees the state from before the call.
        if (onRecord) onRecord(call);
    }

    void start() override {
        RestartableServiceBase::start();
        // Counts calls, whether or not the service was already running.
        ++starts;
    }
    void stop() override {
        RestartableServiceBase::stop();
        ++stops;
    }
    runtime::Task<void> reset() override { co_return; }
    const flm::FLMConstants& filtersSpecialIds() const override { return constants; }

    runtime::Task<void> setFilters(std::vector<int64_t> ids, bool enabled) override {
        // Logged as, for example, "setFilters([3, 5], true)"; tests compare this text, so its
        // format is part of what they rely on.
        record(fmt::format("setFilters([{}], {})", fmt::join(ids, ", "), enabled));
        for (auto id : ids) {
            // The user-rules filter comes into being when it is first switched; other unknown ids
            // are passed over without an error.
            if (id == constants.userRulesId && !state.filters.count(id)) addFilter(id, 0, enabled);
            if (auto it = state.filters.find(id); it != state.filters.end()) it->second.isEnabled = enabled;
        }
        co_return;
    }
    runtime::Task<void> switchLanguageSpecific(bool) override { co_return; }
    runtime::Task<void> updateCustomFilterMetadata(int64_t, std::string, bool) override { co_return; }
    runtime::Task<void> removeCustomFilters(std::vector<int64_t> ids) override {
        record(fmt::format("removeCustomFilters([{}])", fmt::join(ids, ", ")));
        for (auto id : ids) state.filters.erase(id);
        co_return;
    }
    // Install by address, used by the importer when it has no rule texts. The filter starts
    // enabled and gets no rules, since nothing is downloaded here.
    runtime::Task<int64_t> installCustomFilter(std::string url, bool trusted, std::optional<std::string> title,
                                               std::optional<std::string>, flm::ListAddressOrigin,
                                               std::shared_ptr<std::string>) override {
        record("installCustomFilter(from: " + url + ")");
        if (failInstalls) co_return constants.invalidFilterId;
        const int64_t id = newCustomId();
        addFilter(id, constants.customGroupId, true, true, url);
        state.filters[id].isTrusted = trusted;
        state.filters[id].name = title.value_or("");
        co_return id;
    }
    runtime::Task<int64_t> installCustomFilter(CustomFilterDTO dto) override {
        // Counts texts, not lines: a list the importer fetched itself arrives as one text holding
        // the whole body, and is logged as "1 rules".
        record(fmt::format("installCustomFilter({}, {} rules)", dto.downloadUrl, dto.rules.size()));
        if (failInstalls) co_return constants.invalidFilterId;
        const int64_t id = newCustomId();
        addFilter(id, constants.customGroupId, dto.isEnabled, true, dto.downloadUrl);
        state.filters[id].isTrusted = dto.isTrusted;
        state.filters[id].name = dto.customTitle.value_or("");
        // The cast needs a value within the 64-bit range; customFilterRecord refuses records
        // outside it before they get here.
        state.filters[id].timeUpdated = static_cast<int64_t>(dto.lastDownloadTime);
        std::vector<flm::FilterRule> rules;
        // The record carries bare texts, so each rule is stored as enabled.
        for (auto& r : dto.rules) rules.push_back({r, true});
        state.rules[id] = rules;
        co_return id;
    }
    // Clears the way for an import. With built-in 2, custom 1000 and 1001, and 1001 kept: 2 stays
    // but is disabled, 1000 goes along with its rules, and 1001 is left untouched.
    runtime::Task<void> removeFilters(std::set<int64_t> kept) override {
        record(kept.empty() ? "removeFilters()" : fmt::format("removeFilters(keeping [{}])", fmt::join(kept, ", ")));
        // Runs before the sweep, so a filter the hook adds is swept too unless its id is in
        // `kept`.
        if (onRemoveFilters) onRemoveFilters();
        for (auto it = state.filters.begin(); it != state.filters.end();) {
            if (kept.count(it->first)) {
                ++it;
            } else if (it->second.isCustom) {
                state.rules.erase(it->first);
                // erase returns the next element, so this branch must not advance the iterator
                // again.
                it = state.filters.erase(it);
            } else {
                it->second.isEnabled = false;
                ++it;
            }
        }
        // The user rules go even when `kept` names their filter.
        state.rules.erase(constants.userRulesId);
        co_return;
    }

    runtime::Task<std::vector<flm::FilterInfo>> getAllFilters() override {
        std::vector<flm::FilterInfo> out;
        for (auto& [id, f] : state.filters) out.push_back(f);
        co_return out;
    }
    runtime::Task<std::vector<flm::FilterInfo>> getEnabledFilters() override {
        std::vector<flm::FilterInfo> out;
        for (auto& [id, f] : state.filters)
            if (f.isEnabled) out.push_back(f);
        co_return out;
    }
    runtime::Task<std::vector<int64_t>> getEnabledFilterIds() override { co_return std::vector<int64_t>{}; }
    runtime::Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> getStoredFilterMetadataWithRulesCount() override {
        co_return std::vector<std::pair<flm::FilterInfo, int64_t>>{};
    }
    runtime::Task<std::vector<flm::ActiveFilterInfo>> getActiveRulesInfo() override {
        co_return std::vector<flm::ActiveFilterInfo>{};
    }
    runtime::Task<std::vector<flm::FilterRule>> getRules(int64_t filterId) override {
        auto it = state.rules.find(filterId);
        // An id without stored rules reads as an empty list, not as a failure.
        co_return it == state.rules.end() ? std::vector<flm::FilterRule>{} : it->second;
    }
    // Built anew on each call from `annoyanceIds`, so a test can change that list between imports.
    runtime::Task<FiltersIndexRef> getFiltersIndex() override {
        std::vector<flm::FilterInfo> annoyance;
        for (auto id : annoyanceIds) {
            flm::FilterInfo f;
            f.filterId = id;
            f.groupId = 4;
            annoyance.push_back(f);
        }
        std::vector<flm::FilterGroup> groups(1);
        groups[0].id = 4;
        groups[0].name = "Annoyances";
        FiltersIndexRef index = std::make_shared<FiltersIndexImpl>(annoyance, std::vector<flm::FilterTag>{}, groups,
                                                                   constants.customGroupId);
        co_return index;
    }
    runtime::Task<std::optional<flm::FilterMetadata>> fetchFilterMetadata(std::string, flm::ListAddressOrigin) override {
        co_return std::nullopt;
    }

    bool beginTransaction() override {
        record("begin");
        if (refuseBegin) return false;
        // Transactions do not nest: a second begin replaces the earlier copy.
        savepoint = state;
        return true;
    }
    bool commitTransaction() override {
        record("commit");
        // Also false when no begin came before it.
        if (refuseCommit || !savepoint) return false;
        savepoint.reset();
        return true;
    }
    bool rollbackTransaction() override {
        record("rollback");
        if (!savepoint) return false;
        // Only `state` goes back. The call log and the start and stop counts stay, so a test can
        // still see what was tried before the rollback.
        state = *savepoint;
        savepoint.reset();
        return true;
    }

    void filtersForceUpdate() override {}

    runtime::Task<std::vector<flm::FilterRule>> getUserRules() override { co_return state.rules[constants.userRulesId]; }
    runtime::Task<std::vector<std::string>> getUserRuleTexts() override { co_return std::vector<std::string>{}; }
    runtime::Task<std::string> getUserRulesAsString() override { co_return std::string(); }
    runtime::Task<bool> isUserRulesEnabled() override { co_return true; }
    runtime::Task<void> saveUserRules(std::vector<flm::FilterRule> rules) override {
        record(fmt::format("saveUserRules({} rules)", rules.size()));
        // Replaces the whole list but creates no filter entry; the setFilters call the importer
        // makes next does that.
        state.rules[constants.userRulesId] = std::move(rules);
        co_return;
    }
    runtime::Task<void> saveUserRules(std::string) override { co_return; }
    runtime::Task<bool> addUserRule(std::string) override { co_return false; }
    runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption) override { co_return false; }
    runtime::Task<void> removeUserRules() override { co_return; }
};

class RecordingHandler final : public AppSettingUpdateHandler {
public:
    void handleThemeUpdates(Theme, int64_t value) override {
        themes.push_back(value);
        // Runs once the value is kept, in the middle of applying settings, so a test can step in
        // at that point.
        if (onTheme) onTheme();
    }
    std::function<void()> onTheme;
    void handleDebugLoggingUpdates(bool, bool) override {}
    std::vector<int64_t> themes;
};

class FakeUpdates final : public FiltersPeriodicalUpdates {
public:
    FiltersUpdateMode updateMode() const override { return FiltersUpdateMode::standard; }
    void stopPeriodicalUpdates() override { ++stops; }
    void startPeriodicalUpdates(double, double) override {}
    bool isStarted() const override { return false; }
    int stops = 0;
};

// The standard defaults, the group suite and the real settings service over them.
struct Stores {
    // Declared first because the stores below are opened inside it, and so destroyed after them.
    tessiva::testing::TempDir dir{"exchange-stores"};
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(kMainBundleIdentifier, dir.path() / "standard");
    std::shared_ptr<platform::UserDefaults> group =
        std::make_shared<platform::UserDefaults>(kGroupSuiteName, dir.path() / "group");
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>(defaults);
    // A single item store backs both the keychain and the shared keychain storage, so an item
    // written through one lies in the store the other uses.
    std::shared_ptr<test_support::MemoryItemStore> items = std::make_shared<test_support::MemoryItemStore>();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
    std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>();
    // Takes the same objects the fields above hold, so a test can inspect the handler, the updates
    // and the settings after the service has used them. It has to stay below them.
    std::shared_ptr<UserSettingsServiceImpl> service = std::make_shared<UserSettingsServiceImpl>(
        std::make_shared<Keychain>(items), settings, handler, std::make_shared<SharedSettingsStorageImpl>(group),
        std::make_shared<SharedKeychainStorageImpl>(items), updates, defaults);
};

// Waits on the calling thread while the task runs on the pool. An exception the task ends with is
// thrown from here, which lets a test wrap the call in EXPECT_THROW.
template <class T>
T run(runtime::Task<T> task) {
    return runtime::blockOn(runtime::poolExecutor(), std::move(task));
}

}  // namespace tessiva::app::exchange_fakes
