/*
 * Stands in for the updaters, rules storage, event bus and filter-list manager so that a
 * supervisor can be driven without real filters or files. A test creates one Journal and hands the
 * same shared pointer to the fakes that take it; their entries then form a single sequence under
 * "safari.", "mail.", "storage." and "flm." prefixes. Posted events go to a separate list in the
 * event bus, so their order relative to journal entries is not recorded. Answers come from public
 * fields that the test sets beforehand. Some calls, such as setRules or the transaction calls,
 * return an answer without leaving an entry, so a missing entry proves nothing about them.
 */
#pragma once

// Fakes of the services around the filters supervisor; every call is written to one
// shared journal so tests can check the order of calls across services.
#include <fmt/format.h>

#include <any>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/events/EventBus.h"
#include "app/pipeline/mail/MailFiltersUpdater.h"
#include "app/pipeline/storage/SafariFiltersStorage.h"
#include "app/pipeline/updater/SafariFiltersUpdater.h"
#include "flm/client/FLMProtocol.h"

namespace tessiva::app::test_fakes {

// A mutex-guarded, append-only list of call texts that can be cleared between test phases. Readers
// get copies, so a result is a snapshot that later calls do not alter.
class Journal {
public:
    void add(std::string entry) {
        std::lock_guard g(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard g(mutex_);
        return entries_;
    }
    // Matches the whole text, arguments included: "flm.updateFilters(true, false)" is not counted
    // when asking for "flm.updateFilters".
    size_t count(const std::string& entry) const {
        std::lock_guard g(mutex_);
        return std::count(entries_.begin(), entries_.end(), entry);
    }
    // The entries that begin with `prefix`, in order.
    std::vector<std::string> only(const std::string& prefix) const {
        std::lock_guard g(mutex_);
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start of the entry, so a prefix found later
        // in the text does not count. An empty prefix selects everything.
        for (const auto& e : entries_)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }
    // Lets a test drop the entries of its setup steps and then check only what follows.
    void clear() {
        std::lock_guard g(mutex_);
        entries_.clear();
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// Gives "[1, 2]" for two ids and "[]" for none; the order is that of the caller's vector, so
// expected entries depend on it.
inline std::string ids(const std::vector<int64_t>& v) { return fmt::format("[{}]", fmt::join(v, ", ")); }
// Keeps an absent period apart from an infinite one: nullopt gives "none", infinity gives "inf",
// and 0.5 gives "0.5".
inline std::string period(std::optional<double> p) {
    if (!p) return "none";
    return std::isinf(*p) ? "inf" : fmt::format("{}", *p);
}

// Inherits its start and stop state from RestartableServiceBase and adds only journalling. The
// hold and release calls are recorded but hold nothing back: a requestUpdate between them is
// journalled at once.
class FakeSafariUpdater final : public RestartableServiceBase, public SafariFiltersUpdater {
public:
    explicit FakeSafariUpdater(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
    void requestUpdate() override { journal->add("safari.requestUpdate"); }
    void holdForTransaction() override { journal->add("safari.holdForTransaction"); }
    void releaseAfterTransaction() override { journal->add("safari.releaseAfterTransaction"); }
    void start() override {
        // The base runs first, so the "safari.start" entry appears only after the base's start has
        // returned; stop keeps the same order.
        RestartableServiceBase::start();
        journal->add("safari.start");
    }
    void stop() override {
        RestartableServiceBase::stop();
        journal->add("safari.stop");
    }
    std::shared_ptr<Journal> journal;
};

// The mail counterpart of FakeSafariUpdater, without the transaction hold and release.
class FakeMailUpdater final : public RestartableServiceBase, public MailFiltersUpdater {
public:
    explicit FakeMailUpdater(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
    void requestUpdate() override { journal->add("mail.requestUpdate"); }
    void start() override {
        RestartableServiceBase::start();
        journal->add("mail.start");
    }
    void stop() override {
        RestartableServiceBase::stop();
        journal->add("mail.stop");
    }
    std::shared_ptr<Journal> journal;
};

// Keeps no rules: saving reports success and discards the text, and the list of stored files is
// empty whatever was saved.
class FakeSafariFiltersStorage final : public SafariFiltersStorage {
public:
    explicit FakeSafariFiltersStorage(std::shared_ptr<Journal> j) : journal(std::move(j)) {}
    std::vector<std::filesystem::path> storedRulesFiles() override { return {}; }
    bool allRulesFilesExist() override { return allExist; }
    bool saveRules(std::string_view, SafariBlockerType) override { return true; }
    // Only journalled; allExist keeps its value, so a test that wants the files to appear missing
    // after a reset must set it itself.
    void resetStorage() override { journal->add("storage.resetStorage"); }
    // Atomic because a test may flip it while another thread asks allRulesFilesExist.
    std::atomic<bool> allExist{true};
    std::shared_ptr<Journal> journal;
};

struct PostedEvent {
    AppEvent event;
    std::optional<std::any> payload;
};

// Stores events in posting order and passes them to no subscriber, so code that waits for a
// reaction to an event will not get one from here.
class RecordingEventBus final : public EventBus {
public:
    void post(AppEvent event, std::optional<std::any> payload = std::nullopt) override {
        std::lock_guard g(mutex);
        events.push_back({event, std::move(payload)});
    }
    // Drops the payloads, for tests that compare just the sequence of events.
    std::vector<AppEvent> names() {
        std::lock_guard g(mutex);
        std::vector<AppEvent> out;
        for (const auto& e : events) out.push_back(e.event);
        return out;
    }
    std::vector<PostedEvent> all() {
        std::lock_guard g(mutex);
        return events;
    }
    // Not recursive: a test that locks it to read events directly must release it before calling
    // post, names or all.
    std::mutex mutex;
    std::vector<PostedEvent> events;
};

// The filter-list manager with settable answers; changes are journalled as
// "flm.<operation>(<arguments>)".
class FakeFLM final : public flm::FLMProtocol {
public:
    explicit FakeFLM(std::shared_ptr<Journal> j) : journal(std::move(j)) {
        // The user rules id equals smallestFilterId, both -1, and invalidFilterId lies one below
        // at -2, so it cannot be confused with the user rules.
        constants_.userRulesId = -1;
        constants_.customGroupId = 0;
        constants_.specialGroupId = -1;
        constants_.smallestFilterId = -1;
        constants_.invalidFilterId = -2;
    }

    std::shared_ptr<Journal> journal;
    // Guards the list answers below. Journal entries are added before it is taken, so the two
    // locks are never held together.
    std::mutex mutex;
    std::vector<flm::FilterInfo> allFilters;
    std::vector<flm::FilterInfo> enabledFilters;
    std::vector<flm::FilterGroup> groups;
    std::vector<flm::FilterTag> tags;
    std::vector<flm::FilterRule> userRules;
    std::vector<flm::ActiveFilterInfo> activeRules;
    std::vector<std::pair<flm::FilterInfo, int64_t>> storedMetadata;
    std::map<int64_t, std::vector<flm::FilterRule>> filterRules;
    std::optional<std::pair<std::string, std::string>> userRulesContent;
    std::string dbPath = "/nowhere/flm/bkflm_standard.db";
    // The answers are independent of the journal: a call set to fail is still recorded, then
    // returns false.
    bool removeCustomFiltersAnswer = true;
    bool addUserRuleAnswer = true;
    bool removeUserRulesAnswer = true;
    int64_t installAnswer = 1000000;
    bool transactionAnswer = true;
    bool saveUserRulesAnswer = true;
    // Held weakly, so the fake does not keep the delegate alive, and delegate() gives null once
    // its owner has let go.
    std::weak_ptr<flm::FLMDelegate> delegate_;
    flm::FLMConstants constants_;

    void add(std::string e) { journal->add("flm." + std::move(e)); }

    std::shared_ptr<flm::FLMDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<flm::FLMDelegate> d) override { delegate_ = std::move(d); }
    std::string databasePath() override { return dbPath; }
    std::string databaseName() override { return "fake"; }
    std::string fatalError;
    std::string fatalErrorDescription() override { return fatalError; }
    flm::FLMConstants constants() override { return constants_; }
    bool ensureFiltersDbExists(bool) override { return true; }
    // This and the next three queries answer false whatever allFilters or enabledFilters contain.
    bool isIndexFilterInstalled(int64_t) override { return false; }
    bool isFilterEnabled(int64_t) override { return false; }
    bool isFilterTrusted(int64_t) override { return false; }
    bool hasDisabledRules(int64_t) override { return false; }
    std::optional<flm::FilterMetadata> fetchFilterMetadata(const std::string& url, flm::ListAddressOrigin) override {
        // Records the address, then reports that nothing was fetched.
        add("fetchFilterMetadata(" + url + ")");
        return std::nullopt;
    }
    std::optional<std::pair<flm::FilterMetadata, std::string>> fetchFilterMetadataWithBody(const std::string&,
                                                                                         flm::ListAddressOrigin) override {
        return std::nullopt;
    }
    std::optional<flm::FilterInfo> getFilter(int64_t) override { return std::nullopt; }
    // The predicate is not called, and filters placed in allFilters are not searched.
    std::vector<flm::FilterInfo> selectFilters(const std::function<bool(const flm::FilterInfo&)>&) override { return {}; }
    std::vector<std::pair<flm::FilterInfo, int64_t>> getStoredFilterMetadataWithRulesCount() override {
        std::lock_guard g(mutex);
        return storedMetadata;
    }
    std::vector<flm::FilterInfo> getAllFilters() override {
        std::lock_guard g(mutex);
        return allFilters;
    }
    // Stays empty even after setIndexFilters has marked filters as installed; that change shows
    // only through getAllFilters.
    std::vector<flm::FilterInfo> getInstalledFilters() override { return {}; }
    std::vector<flm::FilterInfo> getEnabledFilters() override {
        std::lock_guard g(mutex);
        return enabledFilters;
    }
    std::vector<flm::ActiveFilterInfo> getActiveRulesInfo() override {
        std::lock_guard g(mutex);
        return activeRules;
    }
    std::vector<flm::FilterRule> getFilterRules(int64_t id) override {
        std::lock_guard g(mutex);
        // operator[] inserts an empty list for an unknown id, so this read changes the map and
        // needs the lock.
        return filterRules[id];
    }
    std::optional<std::pair<std::string, std::string>> getRulesContent(int64_t id) override {
        // The id goes only into the entry; userRulesContent is returned for any id.
        add("getRulesContent(" + std::to_string(id) + ")");
        return userRulesContent;
    }
    std::string getEnabledRulesContent(int64_t) override { return ""; }
    std::vector<flm::FilterGroup> getGroups() override {
        std::lock_guard g(mutex);
        return groups;
    }
    std::vector<flm::FilterTag> getTags() override {
        std::lock_guard g(mutex);
        return tags;
    }
    void setFilters(const flm::FilterIdList& v, bool enabled) override {
        add("setFilters(" + ids(v) + ", " + (enabled ? "true" : "false") + ")");
    }
    bool setRules(const std::vector<std::string>&, int64_t, bool) override { return true; }
    bool saveActiveRules(int64_t, const std::string&) override { return true; }
    bool saveDisabledRules(const std::vector<std::string>&, int64_t) override { return true; }
    bool uninstallFilter(int64_t) override { return true; }
    void setIndexFilters(const flm::FilterIdList& v, bool installed) override {
        add("setIndexFilters(" + ids(v) + ", " + (installed ? "true" : "false") + ")");
        std::lock_guard g(mutex);
        // The one setter here that also changes the fake's state. With v = {2}, only the filter
        // with id 2 in allFilters gets the new flag; unknown ids are ignored, and enabledFilters
        // is untouched. The entry is already written by the time the flags change.
        for (auto& f : allFilters)
            if (std::find(v.begin(), v.end(), f.filterId) != v.end()) f.isInstalled = installed;
    }
    void uninstallIndexFilters() override { add("uninstallIndexFilters()"); }
    void setCustomFilters(const flm::FilterIdList&, bool) override {}
    void updateCustomFilterMetadata(int64_t id, const std::string& title, bool trusted) override {
        add(fmt::format("updateCustomFilterMetadata({}, {}, {})", id, title, trusted));
    }
    void removeCustomFilters() override { add("removeCustomFilters()"); }
    // An empty list is journalled as "flm.removeCustomFilters([])", which differs from the
    // "flm.removeCustomFilters()" of the overload without arguments.
    bool removeCustomFilters(const flm::FilterIdList& v) override {
        add("removeCustomFilters(" + ids(v) + ")");
        return removeCustomFiltersAnswer;
    }
    int64_t installCustomFilter(const std::string& url, bool, const std::optional<std::string>&,
                                const std::optional<std::string>&, flm::ListAddressOrigin, std::string*) override {
        add("installCustomFilter(" + url + ")");
        return installAnswer;
    }
    int64_t installCustomFilterFromString(const std::string& url, std::chrono::system_clock::time_point time, bool,
                                          bool, const std::string& body, const std::optional<std::string>&,
                                          const std::optional<std::string>&) override {
        // The time is written as whole seconds since the epoch, so 1500 ms becomes 1. {:?} quotes
        // and escapes the body, which keeps a multi-line filter text on one line of the entry.
        add(fmt::format("installCustomFilterFromString({}, {}, {:?})", url,
                        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(), body));
        return installAnswer;
    }
    bool isUserRulesEnabled() override { return true; }
    std::vector<flm::FilterRule> getUserRules() override {
        std::lock_guard g(mutex);
        return userRules;
    }
    std::vector<flm::FilterRule> getUserRules(const std::string&) override { return {}; }
    bool saveUserRules(const std::vector<flm::FilterRule>& rules) override {
        // Records only the number of rules, for example "flm.saveUserRules(2 rules)", whereas the
        // text overload records the text itself.
        add(fmt::format("saveUserRules({} rules)", rules.size()));
        return saveUserRulesAnswer;
    }
    bool saveUserRules(const std::string& text) override {
        add("saveUserRules(" + text + ")");
        return saveUserRulesAnswer;
    }
    bool addUserRule(const std::string& rule, bool first) override {
        add(fmt::format("addUserRule({}, {})", rule, first));
        return addUserRuleAnswer;
    }
    bool removeUserRules(const flm::UserRulesRemoveOption&) override {
        // The word "option" is literal; the option passed in is not recorded.
        add("removeUserRules(option)");
        return removeUserRulesAnswer;
    }
    void removeUserRules() override { add("removeUserRules()"); }
    // Begin, commit and rollback share one answer and undo nothing. To make only the commit fail,
    // a test has to change transactionAnswer after begin has returned.
    bool beginTransaction() override { return transactionAnswer; }
    bool commitTransaction() override { return transactionAnswer; }
    bool rollbackTransaction() override { return transactionAnswer; }
    void startPeriodicalUpdates(std::optional<double> diff, std::optional<double> full) override {
        // With no first period and an infinite second one the entry is
        // "flm.startPeriodicalUpdates(none, inf)". No timer is started.
        add("startPeriodicalUpdates(" + period(diff) + ", " + period(full) + ")");
    }
    void stopPeriodicalUpdates() override { add("stopPeriodicalUpdates()"); }
    void updateFilters(bool full, bool pull) override { add(fmt::format("updateFilters({}, {})", full, pull)); }
    void updateFiltersByIds(const flm::FilterIdList& v, bool a, bool b) override {
        add(fmt::format("updateFiltersByIds({}, {}, {})", ids(v), a, b));
    }
};

// Builds a list entry for the answers above. The two flags are adjacent bools, installed before
// custom: filter(5, 0, {}, true) is installed but not custom. Fields not set here keep the
// defaults of FilterInfo.
inline flm::FilterInfo filter(int64_t id, int64_t group, std::vector<std::string> languages = {},
                              bool installed = false, bool custom = false) {
    flm::FilterInfo f;
    f.filterId = id;
    f.groupId = group;
    f.languages = std::move(languages);
    f.isInstalled = installed;
    f.isCustom = custom;
    return f;
}

}  // namespace tessiva::app::test_fakes
