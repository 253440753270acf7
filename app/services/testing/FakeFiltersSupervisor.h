/*
 * Stands in for the filter storage so that service tests can script its answers and inspect what
 * was asked of it. A test fills the public fields, runs a service, then reads calls() for the
 * order of the recorded requests. Methods that can be made to fail and that record an entry do so
 * first and then pass through maybeThrow(), so a failed call still shows up in the list. Many
 * plain queries hand back a field or an empty value and leave no entry. The mutex covers the call
 * list alone, so set the fields before tasks run on several threads.
 */
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/pipeline/supervisor/FiltersSupervisor.h"

namespace tessiva::app::services::testing {

// The filters supervisor as the services see it: plain lists, every call recorded,
// and a switch that makes the next awaited call throw.
class FakeFiltersSupervisor final : public FiltersSupervisor {
public:
    FakeFiltersSupervisor() {
        constants.userRulesId = 99999;
        constants.customGroupId = 101;
        constants.invalidFilterId = -1;
    }

    // filtersSpecialIds() returns a reference to this member, so an id changed here is also seen
    // by code that kept the reference.
    flm::FLMConstants constants;
    std::vector<std::pair<flm::FilterInfo, int64_t>> stored;
    std::vector<int64_t> enabledIds;
    std::vector<flm::ActiveFilterInfo> active;
    std::vector<flm::FilterRule> userRules;
    bool userRulesEnabled = true;
    bool addResult = true;
    int64_t installResult = 1000;
    std::string installFailure;  // what a failed install says
    std::string problem;         // why the database cannot be used
    std::optional<flm::FilterMetadata> metadata;
    // Who the last check or install said named its address.
    std::optional<flm::ListAddressOrigin> lastOrigin;
    FiltersIndexRef index;
    // One-shot: maybeThrow() clears it as it throws, so the call after the failed one goes
    // through.
    bool throwOnNextCall = false;
    // Taken by whichever method reaches maybeThrow() next, so a read such as getEnabledFilterIds()
    // can use it up before a save does.
    std::exception_ptr nextError;  // thrown by the next call that writes user rules

    std::vector<std::string> calls() const {
        std::lock_guard guard(mutex_);
        return calls_;
    }

    // Stays false even after start(), which leaves an entry and changes no state.
    bool isStarted() const override { return false; }
    void start() override { record("start"); }
    void stop() override { record("stop"); }
    runtime::Task<void> reset() override {
        record("reset");
        co_return;
    }
    const flm::FLMConstants& filtersSpecialIds() const override { return constants; }
    std::string databaseProblem() const override { return problem; }

    // Ids {2, 14} switched on give the entry "setFilters 2 14 on". The enabledIds field is left
    // alone, so a later getEnabledFilterIds() still returns what the test put there.
    runtime::Task<void> setFilters(std::vector<int64_t> ids, bool enabled) override {
        std::string entry = "setFilters";
        for (auto id : ids) entry += " " + std::to_string(id);
        record(entry + (enabled ? " on" : " off"));
        maybeThrow();
        co_return;
    }
    runtime::Task<void> switchLanguageSpecific(bool enabled) override {
        record(std::string("switchLanguageSpecific ") + (enabled ? "on" : "off"));
        co_return;
    }
    runtime::Task<void> updateCustomFilterMetadata(int64_t id, std::string title, bool trusted) override {
        record("updateCustomFilterMetadata " + std::to_string(id) + " " + title + (trusted ? " trusted" : ""));
        co_return;
    }
    runtime::Task<void> removeCustomFilters(std::vector<int64_t> ids) override {
        record("removeCustomFilters " + std::to_string(ids.size()));
        maybeThrow();
        co_return;
    }
    // A missing title is recorded as "[-]". The origin is stored before the possible throw, so
    // lastOrigin is updated even when the call fails. The failure text is copied out whenever the
    // caller passes a pointer, whatever installResult holds, so a test that describes a failed
    // install sets both fields.
    runtime::Task<int64_t> installCustomFilter(std::string url, bool trusted, std::optional<std::string> title,
                                               std::optional<std::string>,
                                               flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere,
                                               std::shared_ptr<std::string> failure = nullptr) override {
        record("installCustomFilter " + url + (trusted ? " trusted" : "") + " [" + title.value_or("-") + "]");
        lastOrigin = origin;
        maybeThrow();
        if (failure) *failure = installFailure;
        co_return installResult;
    }
    runtime::Task<int64_t> installCustomFilter(CustomFilterDTO) override { co_return installResult; }
    runtime::Task<void> removeFilters(std::set<int64_t>) override { co_return; }

    runtime::Task<std::vector<flm::FilterInfo>> getAllFilters() override { co_return std::vector<flm::FilterInfo>(); }
    runtime::Task<std::vector<flm::FilterInfo>> getEnabledFilters() override { co_return std::vector<flm::FilterInfo>(); }
    runtime::Task<std::vector<int64_t>> getEnabledFilterIds() override {
        maybeThrow();
        co_return enabledIds;
    }
    runtime::Task<std::vector<std::pair<flm::FilterInfo, int64_t>>> getStoredFilterMetadataWithRulesCount() override {
        maybeThrow();
        co_return stored;
    }
    runtime::Task<std::vector<flm::ActiveFilterInfo>> getActiveRulesInfo() override { co_return active; }
    runtime::Task<std::vector<flm::FilterRule>> getRules(int64_t) override { co_return std::vector<flm::FilterRule>(); }
    runtime::Task<FiltersIndexRef> getFiltersIndex() override { co_return index; }
    runtime::Task<std::optional<flm::FilterMetadata>> fetchFilterMetadata(
        std::string url, flm::ListAddressOrigin origin = flm::ListAddressOrigin::elsewhere) override {
        record("fetchFilterMetadata " + url);
        lastOrigin = origin;
        co_return metadata;
    }

    bool beginTransaction() override { return true; }
    bool commitTransaction() override { return true; }
    bool rollbackTransaction() override { return true; }
    void filtersForceUpdate() override { record("filtersForceUpdate"); }

    runtime::Task<std::vector<flm::FilterRule>> getUserRules() override {
        maybeThrow();
        co_return userRules;
    }
    runtime::Task<std::vector<std::string>> getUserRuleTexts() override { co_return std::vector<std::string>(); }
    // The separator goes in front of a rule once there is text before it, so rules "a" and "b"
    // give "a\nb" with no line break at the end.
    runtime::Task<std::string> getUserRulesAsString() override {
        std::string text;
        for (auto& rule : userRules) text += (text.empty() ? "" : "\n") + rule.ruleText;
        co_return text;
    }
    runtime::Task<bool> isUserRulesEnabled() override { co_return userRulesEnabled; }
    // The throw comes before the assignment, so a failed save leaves the old rules in place.
    runtime::Task<void> saveUserRules(std::vector<flm::FilterRule> rules) override {
        record("saveUserRules list " + std::to_string(rules.size()));
        maybeThrow();
        userRules = std::move(rules);
        co_return;
    }
    runtime::Task<void> saveUserRules(std::string text) override {
        record("saveUserRules text " + std::to_string(text.size()));
        maybeThrow();
        userRules.clear();
        size_t start = 0;
        // "a\nb" gives the rules "a" and "b". "a\n" gives "a" and an empty rule, because start
        // then equals the size and the loop runs once more. Empty text skips the loop and leaves
        // no rules.
        while (start <= text.size() && !text.empty()) {
            const size_t end = text.find('\n', start);
            // On the last line end is npos, and substr cuts the oversized count at the end of the
            // text.
            userRules.push_back({text.substr(start, end - start), true});
            if (end == std::string::npos) break;
            start = end + 1;
        }
        co_return;
    }
    // A new rule goes to the front of the list. With addResult false the list keeps its contents,
    // but the attempt is still recorded.
    runtime::Task<bool> addUserRule(std::string rule) override {
        record("addUserRule " + rule);
        maybeThrow();
        if (addResult) userRules.insert(userRules.begin(), {rule, true});
        co_return addResult;
    }
    // Leaves no entry and keeps userRules as it is; the overload without arguments is the one that
    // empties the list.
    runtime::Task<bool> removeUserRules(flm::UserRulesRemoveOption) override { co_return true; }
    runtime::Task<void> removeUserRules() override {
        record("removeUserRules");
        userRules.clear();
        co_return;
    }

private:
    void record(std::string entry) {
        std::lock_guard guard(mutex_);
        calls_.push_back(std::move(entry));
    }
    // nextError wins over throwOnNextCall and is emptied by the exchange before the rethrow. With
    // both set, the first call throws nextError and the second throws the runtime_error.
    void maybeThrow() {
        if (auto error = std::exchange(nextError, nullptr)) std::rethrow_exception(error);
        if (throwOnNextCall) {
            throwOnNextCall = false;
            throw std::runtime_error("filter database unavailable");
        }
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace tessiva::app::services::testing
